#!/bin/bash
# Certificate fixtures for the chain tests, made in the folder given as $1.
set -e
cd "$1"
conf() { # name san ca
    printf '[req]\ndistinguished_name=dn\n[dn]\n[ext]\n' > "$1.cnf"
    [ -n "$2" ] && printf 'subjectAltName=%s\n' "$2" >> "$1.cnf"
    if [ "$3" = ca ]; then printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSignature\n' | sed 's/cRLSignature/cRLSign/' >> "$1.cnf"; fi
    return 0
}
root() { # name keyopts subject
    openssl req -x509 -newkey "$2" -nodes -keyout "$1.key" -out "$1.pem" -subj "$3" -days 3650 \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign 2>/dev/null
}
leaf() { # name keyopts subject issuer san extra...
    local name=$1 keyopts=$2 subject=$3 issuer=$4 san=$5; shift 5
    openssl req -new -newkey "$keyopts" -nodes -keyout "$name.key" -out "$name.csr" -subj "$subject" 2>/dev/null
    conf "$name" "$san"
    openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial -out "$name.pem" \
        -extfile "$name.cnf" -extensions ext "$@" 2>/dev/null
}
dated() { # name issuer subject san start end: `openssl ca` sets any validity period
    local name=$1 issuer=$2
    mkdir -p "ca-$name" && : > "ca-$name/index.txt" && echo 01 > "ca-$name/serial"
    printf '[ca]\ndefault_ca=d\n[d]\ndatabase=ca-%s/index.txt\nserial=ca-%s/serial\nnew_certs_dir=ca-%s\ndefault_md=sha256\npolicy=p\nunique_subject=no\ncopy_extensions=none\n[p]\ncommonName=supplied\n[ext]\nsubjectAltName=%s\n' \
        "$name" "$name" "$name" "$4" > "$name.cacnf"
    openssl req -new -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "$3" 2>/dev/null
    openssl ca -batch -config "$name.cacnf" -cert "$issuer.pem" -keyfile "$issuer.key" -in "$name.csr" -out "$name.pem" \
        -startdate "$5" -enddate "$6" -extensions ext -notext -preserveDN 2>/dev/null
}
root rsaroot rsa:2048 "/C=NO/O=Velmar Test/CN=Velmar RSA Root"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout p256root.key -out p256root.pem \
    -subj "/C=NO/O=Velmar Test/CN=Velmar P-256 Root" -days 3650 -addext basicConstraints=critical,CA:TRUE 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout p384root.key -out p384root.pem \
    -subj "/C=NO/O=Velmar Test/CN=Velmar P-384 Root" -days 3650 -addext basicConstraints=critical,CA:TRUE 2>/dev/null
root otherroot rsa:2048 "/C=NO/O=Elsewhere/CN=Unlisted Root"
root makerroot rsa:2048 "/C=NO/O=Velmar Maker/CN=Velmar Maker Root"
# An intermediate under the RSA root.
openssl req -new -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr -subj "/C=NO/O=Velmar Test/CN=Velmar Intermediate" 2>/dev/null
printf '[ext]\nbasicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=keyCertSign\n' > inter.cnf
openssl x509 -req -in inter.csr -CA rsaroot.pem -CAkey rsaroot.key -CAcreateserial -out inter.pem -days 3650 \
    -extfile inter.cnf -extensions ext 2>/dev/null
leaf valid rsa:2048 "/C=NO/CN=host.test" inter DNS:host.test -days 30
leaf direct rsa:2048 "/C=NO/CN=direct.test" rsaroot DNS:direct.test -days 30
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout p256leaf.key -out p256leaf.csr -subj "/C=NO/CN=ec.test" 2>/dev/null
conf p256leaf DNS:ec.test
openssl x509 -req -in p256leaf.csr -CA p256root.pem -CAkey p256root.key -CAcreateserial -out p256leaf.pem -days 30 -extfile p256leaf.cnf -extensions ext 2>/dev/null
openssl x509 -req -in p256leaf.csr -CA p384root.pem -CAkey p384root.key -CAcreateserial -out p384leaf.pem -days 30 -sha384 -extfile p256leaf.cnf -extensions ext 2>/dev/null
openssl x509 -req -in p256leaf.csr -CA p256root.pem -CAkey p256root.key -CAcreateserial -out sha512leaf.pem -days 30 -sha512 -extfile p256leaf.cnf -extensions ext 2>/dev/null
dated expired rsaroot "/C=NO/CN=host.test" DNS:host.test 20200101000000Z 20210101000000Z
dated notyet rsaroot "/C=NO/CN=host.test" DNS:host.test 20400101000000Z 20410101000000Z
leaf wronghost rsa:2048 "/C=NO/CN=other.test" rsaroot DNS:other.test -days 30
leaf wrongca rsa:2048 "/C=NO/CN=host.test" otherroot DNS:host.test -days 30
leaf md5 rsa:2048 "/C=NO/CN=host.test" rsaroot DNS:host.test -days 30 -md5
leaf pss rsa:2048 "/C=NO/CN=host.test" rsaroot DNS:host.test -days 30 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32
leaf wild rsa:2048 "/C=NO/CN=Wildcard" rsaroot "DNS:*.wild.test" -days 30
leaf maker rsa:2048 "/C=NO/CN=api.maker.test" makerroot DNS:api.maker.test -days 30
leaf makerout rsa:2048 "/C=NO/CN=host.test" makerroot DNS:host.test -days 30
dated makerold makerroot "/C=NO/CN=api.maker.test" DNS:api.maker.test 20200101000000Z 20210101000000Z
leaf nointer rsa:2048 "/C=NO/CN=host.test" inter DNS:host.test -days 30
# The common name against the alternative names: alone, beside another DNS name, beside an address.
leaf cnonly rsa:2048 "/C=NO/CN=host.test" rsaroot "" -days 30
leaf cnbesideother rsa:2048 "/C=NO/CN=host.test" rsaroot DNS:other.test -days 30
leaf cnbesideaddress rsa:2048 "/C=NO/CN=host.test" rsaroot IP:127.0.0.1 -days 30
# A signature byte flipped.
openssl x509 -in valid.pem -outform DER -out valid.der
python3 - <<'PY'
d = bytearray(open('valid.der', 'rb').read()); d[-5] ^= 0x01; open('badsig.der', 'wb').write(d)
PY
openssl x509 -inform DER -in badsig.der -out badsig.pem
# basicConstraints carrying an explicit critical FALSE.
printf '[ext]\nbasicConstraints=critical,CA:FALSE\n' > bcfalse.cnf
openssl req -new -newkey rsa:2048 -nodes -keyout bcfalse.key -out bcfalse.csr -subj "/C=NO/CN=host.test" 2>/dev/null
openssl x509 -req -in bcfalse.csr -CA rsaroot.pem -CAkey rsaroot.key -CAcreateserial -out bcfalse.pem -days 30 -extfile bcfalse.cnf -extensions ext 2>/dev/null
for f in *.pem; do openssl x509 -in "$f" -outform DER -out "${f%.pem}.der"; done
python3 - <<'PY'
d = bytearray(open('bcfalse.der', 'rb').read())
i = d.find(bytes([0x06, 0x03, 0x55, 0x1d, 0x13, 0x01, 0x01, 0xff]))
d[i + 7] = 0x00; open('bcfalse.der', 'wb').write(d)
PY
python3 - <<'PY'
import base64
d = open('bcfalse.der', 'rb').read()
b = base64.encodebytes(d).decode().replace('\n', '')
open('bcfalse.pem', 'w').write('-----BEGIN CERTIFICATE-----\n' + '\n'.join(b[i:i + 64] for i in range(0, len(b), 64)) + '\n-----END CERTIFICATE-----\n')
PY
