#!/bin/bash
# TLS peers' certificates, made in the folder given as $1: an RSA root, an RSA-2048 leaf and an
# EC P-256 leaf for "localhost", and client certificates (RSA and EC) under the same root.
set -e
cd "$1"
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -subj "/C=NO/O=Velmar Test/CN=Velmar TLS Root" \
    -days 3650 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign 2>/dev/null
printf '[ext]\nsubjectAltName=DNS:localhost\n' > leaf.cnf
sign() { # name keyspec subject [pkeyopt [extensions file]]
    openssl req -new -newkey "$2" ${4:+-pkeyopt $4} -nodes -keyout "$1.key" -out "$1.csr" -subj "$3" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA root.pem -CAkey root.key -CAcreateserial -out "$1.pem" -days 30 \
        -extfile "${5:-leaf.cnf}" -extensions ext 2>/dev/null
}
sign rsa rsa:2048 "/C=NO/CN=localhost"
sign ec ec "/C=NO/CN=localhost" ec_paramgen_curve:P-256
sign clientrsa rsa:2048 "/C=NO/CN=Velmar Client RSA"
sign clientec ec "/C=NO/CN=Velmar Client EC" ec_paramgen_curve:P-256
# Leaves for an address as the host: 127.0.0.1 as an iPAddress name, and only as a dNSName.
printf '[ext]\nsubjectAltName=IP:127.0.0.1\n' > ipleaf.cnf
printf '[ext]\nsubjectAltName=DNS:127.0.0.1\n' > dnsipleaf.cnf
sign ipleaf ec "/C=NO/CN=Velmar Address Leaf" ec_paramgen_curve:P-256 ipleaf.cnf
sign dnsipleaf ec "/C=NO/CN=Velmar Address Leaf" ec_paramgen_curve:P-256 dnsipleaf.cnf
openssl rsa -in clientrsa.key -traditional -out clientrsa.trad.key 2>/dev/null
openssl ec -in clientec.key -out clientec.trad.key 2>/dev/null
head -c 1048576 /dev/urandom > big.bin
# An intermediate under the root and a leaf it issued, for chains whose middle the server omits.
openssl req -new -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr -subj "/C=NO/O=Velmar Test/CN=Velmar TLS Intermediate" 2>/dev/null
printf '[ext]\nbasicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=keyCertSign\n' > inter.cnf
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -out inter.pem -days 30 -extfile inter.cnf -extensions ext 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout viainter.key -out viainter.csr -subj "/C=NO/CN=localhost" 2>/dev/null
openssl x509 -req -in viainter.csr -CA inter.pem -CAkey inter.key -CAcreateserial -out viainter.pem -days 30 -extfile leaf.cnf -extensions ext 2>/dev/null
