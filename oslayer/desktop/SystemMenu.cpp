#include "oslayer/desktop/SystemMenu.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/WinError.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace oslayer {
namespace {

struct MenuItem {
    UINT command = 0; // 0 for the separator
    const char* text = "";
    UINT state = 0;   // MFS_GRAYED, MFS_DEFAULT bits
};

struct Menu {
    HWND window = nullptr;
    DWORD style = 0;
    std::vector<MenuItem> items;
    QPointer<QMenu> shown;
};

std::vector<MenuItem> StandardItems()
{
    return {{SC_RESTORE, "Restore"}, {SC_MOVE, "Move"},         {SC_SIZE, "Size"},  {SC_MINIMIZE, "Minimize"},
            {SC_MAXIMIZE, "Maximize"}, {0, ""}, {SC_CLOSE, "Close"}};
}

std::map<HWND, std::unique_ptr<Menu>>& Menus()
{
    static std::map<HWND, std::unique_ptr<Menu>> menus;
    return menus;
}

std::map<HWND, MessageSink>& Sinks()
{
    static std::map<HWND, MessageSink> sinks;
    return sinks;
}

Menu* Find(HMENU handle)
{
    for (auto& entry : Menus())
        if (reinterpret_cast<HMENU>(entry.second.get()) == handle)
            return entry.second.get();
    return nullptr;
}

MenuItem* ItemOf(Menu& menu, UINT item, bool byPosition)
{
    if (byPosition)
        return item < menu.items.size() ? &menu.items[item] : nullptr;
    for (MenuItem& entry : menu.items)
        if (entry.command != 0 && entry.command == item)
            return &entry;
    return nullptr;
}

QWidget* WidgetOf(HWND window)
{
    const std::uintptr_t id = NativeIdFromHwnd(window);
    return id ? QWidget::find(static_cast<WId>(id)) : nullptr;
}

// Posts the choice to the window's sink from the event loop, as Windows posts the message.
void PostChoice(HWND window, const MSG& message)
{
    QMetaObject::invokeMethod(
        qApp,
        [window, message]() {
            long result = 0;
            SendMessageToSink(message, &result);
            (void)window;
        },
        Qt::QueuedConnection);
}

QMenu* BuildMenu(Menu& menu, QWidget* owner)
{
    auto* shown = new QMenu(owner);
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->setObjectName(QStringLiteral("systemMenu"));
    for (std::size_t position = 0; position < menu.items.size(); ++position) {
        const MenuItem& item = menu.items[position];
        if (item.command == 0) {
            shown->addSeparator();
            continue;
        }
        QAction* action = shown->addAction(QString::fromLatin1(item.text));
        action->setEnabled((item.state & MFS_GRAYED) == 0);
        action->setData(int(position));
        if (item.state & MFS_DEFAULT) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            shown->setDefaultAction(action);
        }
        const HWND window = menu.window;
        const bool byPosition = (menu.style & MNS_NOTIFYBYPOS) != 0;
        const UINT command = item.command;
        QObject::connect(action, &QAction::triggered, shown, [window, byPosition, command, position]() {
            MSG message;
            message.hwnd = window;
            message.message = byPosition ? WM_MENUCOMMAND : WM_SYSCOMMAND;
            message.wParam = byPosition ? position : command;
            PostChoice(window, message);
        });
    }
    return shown;
}

} // namespace

HWND HwndFromNativeId(std::uintptr_t nativeId) { return reinterpret_cast<HWND>(nativeId); }

std::uintptr_t NativeIdFromHwnd(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

HMENU GetSystemMenu(HWND window, bool revert)
{
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::unique_ptr<Menu>& menu = Menus()[window];
    if (!menu || revert) {
        menu = std::make_unique<Menu>();
        menu->window = window;
        menu->items = StandardItems();
    }
    return reinterpret_cast<HMENU>(menu.get());
}

bool GetMenuInfo(HMENU handle, MENUINFO* info)
{
    Menu* menu = Find(handle);
    if (!menu || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (info->fMask & MIM_STYLE)
        info->dwStyle = menu->style;
    return true;
}

bool SetMenuInfo(HMENU handle, const MENUINFO* info)
{
    Menu* menu = Find(handle);
    if (!menu || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (info->fMask & MIM_STYLE)
        menu->style = info->dwStyle;
    return true;
}

int EnableMenuItem(HMENU handle, UINT item, UINT enable)
{
    Menu* menu = Find(handle);
    MenuItem* entry = menu ? ItemOf(*menu, item, (enable & MF_BYPOSITION) != 0) : nullptr;
    if (!entry)
        return -1;
    const int previous = (entry->state & MFS_GRAYED) ? int(MF_GRAYED) : int(MF_ENABLED);
    if (enable & (MF_GRAYED | MF_DISABLED))
        entry->state |= MFS_GRAYED;
    else
        entry->state &= ~MFS_GRAYED;
    return previous;
}

bool SetMenuItemInfoW(HMENU handle, UINT item, bool byPosition, const MENUITEMINFOW* info)
{
    Menu* menu = Find(handle);
    MenuItem* entry = menu && info ? ItemOf(*menu, item, byPosition) : nullptr;
    if (!entry) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (info->fMask & MIIM_STATE) {
        if (info->fState & MFS_DEFAULT)
            for (MenuItem& other : menu->items)
                other.state &= ~MFS_DEFAULT;
        entry->state = info->fState;
    }
    return true;
}

bool TrackPopupMenu(HMENU handle, UINT, int x, int y, int, HWND window, const RECT*)
{
    Menu* menu = Find(handle);
    QWidget* owner = WidgetOf(window);
    if (!menu || !owner) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (menu->shown)
        menu->shown->close();
    QMenu* shown = BuildMenu(*menu, owner);
    menu->shown = shown;
    if (menu->style & MNS_MODELESS)
        shown->popup(QPoint(x, y));
    else
        shown->exec(QPoint(x, y));
    return true;
}

void RegisterMessageSink(HWND window, MessageSink sink) { Sinks()[window] = std::move(sink); }

void UnregisterMessageSink(HWND window)
{
    Sinks().erase(window);
    Menus().erase(window);
}

bool SendMessageToSink(const MSG& message, long* result)
{
    const auto sink = Sinks().find(message.hwnd);
    if (sink == Sinks().end())
        return false;
    // The sink may unregister itself while handling the message.
    const MessageSink handler = sink->second;
    return handler(message, result);
}

namespace {

constexpr std::uint8_t kXcbKeyPress = 2;
constexpr std::uint16_t kXcbModAlt = 8; // Mod1
constexpr std::uint32_t kKeysymSpace = 0x20;

using XcbConnection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

// The first keysym of `keycode` on the display in DISPLAY, 0 when it cannot be read.
std::uint32_t KeysymOf(xcb_keycode_t keycode)
{
    static XcbConnection connection(nullptr, xcb_disconnect);
    if (!connection) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return 0;
        connection.reset(xcb_connect(display, nullptr));
    }
    if (!connection || xcb_connection_has_error(connection.get())) {
        connection.reset();
        return 0;
    }
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, void (*)(void*)> mapping(
        xcb_get_keyboard_mapping_reply(connection.get(), xcb_get_keyboard_mapping(connection.get(), keycode, 1),
                                       nullptr),
        std::free);
    if (!mapping || mapping->keysyms_per_keycode == 0 || xcb_get_keyboard_mapping_keysyms_length(mapping.get()) < 1)
        return 0;
    return xcb_get_keyboard_mapping_keysyms(mapping.get())[0];
}

} // namespace

bool TranslateNativeEvent(const char* eventType, void* event, MSG* message)
{
    if (!eventType || !event || !message || std::strcmp(eventType, "xcb_generic_event_t") != 0)
        return false;
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    if ((generic->response_type & 0x7F) != kXcbKeyPress)
        return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(event);
    if ((press->state & kXcbModAlt) == 0 || KeysymOf(press->detail) != kKeysymSpace)
        return false;
    message->hwnd = HwndFromNativeId(press->event);
    message->message = WM_SYSKEYDOWN;
    message->wParam = VK_SPACE;
    message->lParam = LPARAM(1) << 29; // context code: Alt held
    return true;
}

} // namespace oslayer
