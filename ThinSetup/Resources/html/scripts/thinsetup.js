// The installer page: mirrors the setup's UI state machine. It learns the WebSocket address over
// HTTP, shows the section each "ui-state" message names, fills it from the message and sends the
// user's clicks as "action" messages. Every decision is the program's.
(function () {
    'use strict';

    var ABOUT_URL = 'https://www.velmar.com/about';
    var DEFAULT_VIDEO = '/static/thinsetup/video/background.webm';
    var FACT_INTERVAL_MS = 10000;
    // The only markup that a text may bring into the page; everything else shows as text.
    var ALLOWED_TAGS = { A: true, B: true, STRONG: true, EM: true, BR: true, P: true, SPAN: true };
    var ALLOWED_ATTRIBUTES = { href: true, 'class': true };
    // Texts of the page's own that no string key carries, by locale; en_US stands for any other.
    var PAGE_TEXTS = {
        'release-notes': {
            da_DK: 'Udgivelsesnoter', de_DE: 'Versionshinweise', en_US: 'Release notes',
            es_ES: 'Notas de la versión', es_MX: 'Notas de la versión', fi_FI: 'Julkaisutiedot',
            fr_CA: 'Notes de version', fr_FR: 'Notes de version', it_IT: 'Note di rilascio',
            ja_JP: 'リリースノート', ko_KR: '릴리스 노트', nl_NL: 'Releaseopmerkingen',
            no_NO: 'Versjonsmerknader', pl_PL: 'Informacje o wersji', pt_BR: 'Notas da versão',
            ru_RU: 'Примечания к выпуску', sv_SE: 'Versionsinformation', th_TH: 'บันทึกประจำรุ่น',
            zh_TW: '版本資訊'
        }
    };

    var socket = null;
    var socketOpen = false;
    var pending = [];
    var strings = {};
    var locale = '';
    var branding = null;
    var stack = [''];
    var shownSection = null;
    var anyShown = false;
    var lastState = null;
    var factTimer = null;
    var factIndex = 0;
    var faceLoads = 0;

    function log(text) {
        console.log('[' + new Date().toISOString() + '] ' + text);
    }

    function $(id) { return document.getElementById(id); }

    function send(message) {
        log('send ' + JSON.stringify(message));
        if (socketOpen)
            socket.send(JSON.stringify(message));
        else
            pending.push(message);
    }

    function sendAction(action, extra) {
        var message = { type: 'action', action: action };
        if (extra) {
            for (var key in extra)
                message[key] = extra[key];
        }
        send(message);
    }

    // Translation: "%N" is argument N when there are at least N arguments, else "%" and N minus
    // their count; "%0" and a "%" without a number stay "%".
    function translate(key) {
        var args = Array.prototype.slice.call(arguments, 1);
        var lower = String(key).toLowerCase();
        if (!Object.prototype.hasOwnProperty.call(strings, lower) || typeof strings[lower] !== 'string')
            return key;
        return strings[lower].replace(/%(\d*)/g, function (whole, digits) {
            if (digits === '')
                return '%';
            var n = parseInt(digits, 10);
            if (n < 1)
                return '%';
            if (n <= args.length)
                return String(args[n - 1]);
            return '%' + (n - args.length);
        });
    }

    function safeHref(href) {
        var value = String(href).trim();
        return /^(https?:|#|\/)/i.test(value) ? value : '#';
    }

    // Copies the allowed part of parsed markup; any other element becomes its own markup as text.
    function cleanNodes(source, target) {
        var nodes = source.childNodes;
        for (var i = 0; i < nodes.length; ++i) {
            var node = nodes[i];
            if (node.nodeType === Node.TEXT_NODE) {
                target.appendChild(document.createTextNode(node.nodeValue));
            } else if (node.nodeType === Node.ELEMENT_NODE) {
                if (ALLOWED_TAGS[node.tagName]) {
                    var copy = document.createElement(node.tagName.toLowerCase());
                    for (var a = 0; a < node.attributes.length; ++a) {
                        var name = node.attributes[a].name.toLowerCase();
                        if (ALLOWED_ATTRIBUTES[name])
                            copy.setAttribute(name, name === 'href' ? safeHref(node.attributes[a].value) : node.attributes[a].value);
                    }
                    cleanNodes(node, copy);
                    target.appendChild(copy);
                } else {
                    target.appendChild(document.createTextNode(node.outerHTML));
                }
            }
        }
    }

    function setText(element, html) {
        // A parsed document of its own runs no script and loads nothing.
        var parsed = new DOMParser().parseFromString('<body>' + html + '</body>', 'text/html');
        var fragment = document.createDocumentFragment();
        cleanNodes(parsed.body, fragment);
        element.textContent = '';
        element.appendChild(fragment);
    }

    // Links in texts open in the user's browser through the program.
    function rewriteLinks(root) {
        var links = root.querySelectorAll('a[href]');
        for (var i = 0; i < links.length; ++i) {
            var link = links[i];
            if (link.classList.contains('local') || link.dataset.rewritten)
                continue;
            link.dataset.rewritten = '1';
            link.addEventListener('click', function (event) {
                event.preventDefault();
                if (this.dataset.localPage) {
                    pushPage(this.dataset.localPage);
                    return;
                }
                sendAction('action-open-external-url', { url: this.href });
            });
        }
    }

    function applyStrings() {
        var elements = document.querySelectorAll('[data-string-key]');
        for (var i = 0; i < elements.length; ++i)
            setText(elements[i], translate(elements[i].getAttribute('data-string-key'), 'Velmar'));
        for (var id in PAGE_TEXTS) {
            var element = $(id);
            if (element)
                element.textContent = PAGE_TEXTS[id][locale] || PAGE_TEXTS[id].en_US;
        }
        applyBranding();
        rewriteLinks(document);
    }

    function onLocalizationStrings(message) {
        strings = {};
        var source = message.strings || {};
        for (var key in source)
            strings[key.toLowerCase()] = source[key];
        strings.velmar_installer_learn_more_about_velmar = translate('velmar_installer_learn_more_about_velmar', ABOUT_URL);
        locale = String(message.locale || '');
        // The locale's full tag: the region picks the regional glyphs of a shared script
        // (Traditional Chinese for zh-TW).
        document.documentElement.lang = locale.replace(/_/g, '-');
        loadFaces();
        applyStrings();
    }

    // The drawer is drawn only once the faces its texts and icons take have loaded (the page's
    // style sheet hides it meanwhile), so that no text shows first in a fallback face and no icon
    // as a missing-glyph box. A failed load shows the page all the same.
    function loadFaces() {
        var root = document.documentElement;
        var load = ++faceLoads;
        root.classList.add('fonts-pending');
        var loads = ['300', '400', '600'].map(function (weight) {
            return document.fonts.load(weight + ' 14px "Open Sans"', 'a');
        });
        loads.push(document.fonts.load('400 16px "Velmar Icons"', '\ue001\ue002\ue003\ue004'));
        if (root.lang.split('-')[0] === 'ja')
            loads.push(document.fonts.load('400 14px "Velmar Gothic"', '\u3042'));
        Promise.all(loads).catch(function (error) {
            log('faces: ' + error);
        }).then(function () {
            return document.fonts.ready;
        }).then(function () {
            if (load === faceLoads)
                root.classList.remove('fonts-pending');
        });
    }

    // A path wraps only after its separators: each is followed by a break opportunity.
    function setPath(element, path) {
        element.textContent = '';
        var parts = String(path).split(/([\\/])/);
        for (var i = 0; i < parts.length; ++i) {
            if (parts[i] === '')
                continue;
            element.appendChild(document.createTextNode(parts[i]));
            if (parts[i] === '/' || parts[i] === '\\')
                element.appendChild(document.createElement('wbr'));
        }
    }

    function brandingValue(name) {
        if (!branding)
            return undefined;
        var own = branding[locale];
        if (own && typeof own === 'object' && own[name])
            return own[name];
        var fallback = branding['default'];
        if (fallback && typeof fallback === 'object' && fallback[name])
            return fallback[name];
        return undefined;
    }

    function playWithMediaSource(video, address) {
        var type = 'video/webm; codecs="vp8"';
        if (!window.MediaSource || !MediaSource.isTypeSupported(type)) {
            video.src = address;
            video.play();
            return;
        }
        var source = new MediaSource();
        source.addEventListener('sourceopen', function () {
            var buffer = source.addSourceBuffer(type);
            fetch(address).then(function (reply) { return reply.arrayBuffer(); }).then(function (bytes) {
                buffer.addEventListener('updateend', function () {
                    if (source.readyState === 'open')
                        source.endOfStream();
                    video.play();
                }, { once: true });
                buffer.appendBuffer(bytes);
            }).catch(function (error) { log('background video: ' + error); });
        }, { once: true });
        video.src = URL.createObjectURL(source);
    }

    function applyBranding() {
        var logo = brandingValue('logo');
        var movie = brandingValue('bgmovie');
        var still = brandingValue('bgstatic');
        var title = brandingValue('title');
        var branded = !!(logo || movie || still || title);
        document.body.classList.toggle('branded', branded);
        var image = $('branding-logo');
        if (logo) {
            image.src = logo;
            image.style.display = 'block';
        } else {
            image.style.display = 'none';
        }
        var spinner = $('starting-spinner');
        spinner.src = branded ? 'images/spinner_light.svg' : 'images/spinner_dark.svg';
        if (title)
            setText($('welcome-text'), translate('velmar_installer_welcome_message_branded', title));
        // The video waits for the branding message, which says what to play and how.
        if (!branding)
            return;
        var video = $('bg-video');
        if (still)
            video.poster = still;
        var address = movie || DEFAULT_VIDEO;
        if (video.dataset.address === address)
            return;
        video.dataset.address = address;
        if (branding && branding.platform === 'PC') {
            playWithMediaSource(video, address);
        } else {
            video.src = address;
            video.play();
        }
    }

    function onBranding(message) {
        branding = message.config || {};
        applyBranding();
    }

    // Sections and the page stack.
    function showSection(id) {
        if (shownSection)
            shownSection.style.display = 'none';
        shownSection = $(id);
        if (!shownSection || !shownSection.classList.contains('page')) {
            shownSection = null;
            return;
        }
        shownSection.style.display = 'block';
        if (!anyShown) {
            anyShown = true;
            document.body.classList.add('drawer-in');
        }
    }

    function topPage() { return stack[stack.length - 1]; }

    function pushPage(id) {
        stack.push(id);
        showSection(id);
        if (id === 'page-eula')
            fillEula(true, lastState);
    }

    function popPage() {
        if (stack.length > 1)
            stack.pop();
        showSection(topPage());
    }

    function fillOptions(message, entering) {
        var options = message.installoptions || {};
        setPath($('install-folder'), options.selectedFolder || '');
        $('browse-folder').classList.toggle('disabled', options.selectFolderEnabled === false);
        if (!entering)
            return;
        $('option-desktop-shortcut').checked = !!options.createDesktopShortcut;
        $('option-menu-shortcut').checked = !!options.createMenuShortcut;
        $('option-autostart').checked = !!options.autostart;
        $('option-autoupdate').checked = !!options.keepGamesUpToDate;
        $('option-share-hardware').checked = !options.telemetryOptOut;
        $('option-beta').checked = !!options.betaOptIn;
        $('option-accept-eula').checked = !!options.acceptEula;
        setInstallEnabled($('option-accept-eula').checked);
        var pushes = [['label-accept-eula', 'page-eula'], ['label-autoupdate', 'page-explain-autoupdate'],
                      ['label-share-hardware', 'page-explain-hardwarespecs']];
        for (var i = 0; i < pushes.length; ++i) {
            var links = $(pushes[i][0]).querySelectorAll('a');
            for (var j = 0; j < links.length; ++j)
                links[j].dataset.localPage = pushes[i][1];
        }
        $('explain-autoupdate').dataset.localPage = 'page-explain-autoupdate';
        $('explain-hardwarespecs').dataset.localPage = 'page-explain-hardwarespecs';
    }

    function setInstallEnabled(enabled) {
        var button = $('options-install');
        button.classList.toggle('disabled', !enabled);
        button.setAttribute('aria-disabled', enabled ? 'false' : 'true');
    }

    function fillEula(local, message) {
        var options = (message && message.installoptions) || {};
        var frame = $('eula-frame');
        var address = options.eulaUrl || '/getEula';
        if (frame.getAttribute('src') !== address)
            frame.setAttribute('src', address);
        $('eula-back').style.display = local ? '' : 'none';
        $('eula-decline').style.display = local ? 'none' : '';
    }

    function stopFacts() {
        if (factTimer)
            clearInterval(factTimer);
        factTimer = null;
    }

    function showFact() {
        var facts = strings.velmar_installer_did_you_know_facts;
        var text = $('fact-text');
        text.textContent = '';
        text.classList.remove('fact-in');
        if (!facts || !facts.length)
            return;
        var fact = facts[factIndex % facts.length];
        factIndex = (factIndex + 1) % facts.length;
        setTimeout(function () {
            setText(text, String(fact));
            text.classList.add('fact-in');
        }, 50);
    }

    function startFacts() {
        stopFacts();
        factIndex = 0;
        showFact();
        factTimer = setInterval(showFact, FACT_INTERVAL_MS);
    }

    function fillError(message) {
        setText($('error-title'), String(message.errorTitle || ''));
        setText($('error-description'), String(message.errorDescription || ''));
        $('error-code').textContent = String(message.errorCode || '');
        $('error-retry').style.display = message.retryable === true ? '' : 'none';
        $('error-details').style.display = message.showErrorDetails === true ? '' : 'none';
        $('error-launch-offline').style.display = message.showLaunchVelmar === true ? '' : 'none';
        rewriteLinks($('page-error'));
    }

    function onUIState(message) {
        var pageId = String(message.pageId || '');
        var entering = stack[0] !== pageId;
        if (entering)
            stack = [pageId];
        lastState = message;
        if (pageId !== 'page-install-progress')
            stopFacts();
        if (entering || topPage() === pageId)
            showSection(topPage());
        if (pageId === 'page-installoptions')
            fillOptions(message, entering);
        if (pageId === 'page-installoptions' || pageId === 'page-eula')
            fillEula(pageId !== 'page-eula' || stack.length > 1, message);
        if (pageId === 'page-install-progress') {
            $('progress-bar').style.width = Number(message.progress || 0) + '%';
            if (entering)
                startFacts();
        }
        if (pageId === 'page-error')
            fillError(message);
    }

    function onMessage(text) {
        var message;
        try {
            message = JSON.parse(text);
        } catch (error) {
            log('unreadable message');
            return;
        }
        log('receive ' + (message.type === 'localization-strings' ? message.type : text));
        if (message.type === 'localization-strings')
            onLocalizationStrings(message);
        else if (message.type === 'ui-branding-config')
            onBranding(message);
        else if (message.type === 'ui-state')
            onUIState(message);
    }

    function connect() {
        var request = new XMLHttpRequest();
        request.open('GET', '/getWebSocketAddress');
        request.onload = function () {
            var reply;
            try {
                reply = JSON.parse(request.responseText);
            } catch (error) {
                log('no WebSocket address');
                return;
            }
            socket = new WebSocket(reply.address);
            socket.onopen = function () {
                socketOpen = true;
                while (pending.length)
                    socket.send(JSON.stringify(pending.shift()));
            };
            socket.onmessage = function (event) { onMessage(event.data); };
            socket.onclose = function () {
                socketOpen = false;
                log('socket closed');
            };
        };
        request.send();
    }

    function onClick(id, handler) {
        $(id).addEventListener('click', function (event) {
            event.preventDefault();
            handler(event);
        });
    }

    function installChoices() {
        var update = $('option-autoupdate').checked;
        return {
            createDesktopShortcut: $('option-desktop-shortcut').checked,
            createMenuShortcut: $('option-menu-shortcut').checked,
            autostart: $('option-autostart').checked,
            keepGamesUpToDate: update,
            keepVelmarUpToDate: update,
            telemetryOptOut: !$('option-share-hardware').checked,
            betaOptIn: $('option-beta').checked,
            acceptEula: $('option-accept-eula').checked
        };
    }

    function wireControls() {
        onClick('splash-begin', function () { sendAction('action-start'); });
        onClick('browse-folder', function () {
            if (!$('browse-folder').classList.contains('disabled'))
                sendAction('action-choose-folder');
        });
        $('option-accept-eula').addEventListener('change', function () { setInstallEnabled(this.checked); });
        // The button only looks disabled: a click still reports the choices, licence box and all,
        // and the program decides.
        onClick('options-install', function () { sendAction('action-install', installChoices()); });
        onClick('release-notes', function () { sendAction('action-show-release-notes'); });
        onClick('update-automatically', function () { sendAction('action-update-automatically'); });
        onClick('update-once', function () { sendAction('action-update-once'); });
        onClick('update-refuse', function () { sendAction('action-refuse-update'); });
        onClick('eula-print', function () { sendAction('action-eula-print'); });
        onClick('eula-accept', function () {
            $('option-accept-eula').checked = true;
            setInstallEnabled(true);
            popPage();
            if (topPage() === 'page-eula')
                sendAction('action-update-eula-accept');
        });
        onClick('eula-back', popPage);
        onClick('eula-decline', function () { sendAction('action-update-eula-decline'); });
        var backs = document.querySelectorAll('.page button.back');
        for (var i = 0; i < backs.length; ++i)
            backs[i].addEventListener('click', popPage);
        onClick('warning-cancel', function () { sendAction('action-cancel'); });
        onClick('warning-return', function () { sendAction('action-retry'); });
        onClick('error-retry', function () { sendAction('action-retry'); });
        onClick('error-launch-offline', function () { sendAction('action-cancel'); });
        $('eula-frame').addEventListener('load', function () {
            var inner = null;
            try {
                inner = this.contentDocument;
            } catch (error) {
                inner = null;
            }
            if (inner)
                rewriteLinks(inner);
        });
    }

    loadFaces();
    window.addEventListener('load', function () {
        wireControls();
        connect();
    });

    // For the page's own diagnostics in the web inspector.
    window.thinsetup = {
        translate: translate,
        send: send,
        stack: function () { return stack.slice(); },
        // A section is shown and drawn in its own faces.
        shown: function () {
            return !!shownSection && !document.documentElement.classList.contains('fonts-pending');
        },
        facts: function () { return (strings.velmar_installer_did_you_know_facts || []).slice(); }
    };
})();
