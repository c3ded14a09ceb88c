#!/usr/bin/env bash
# make-pki.sh - regenerates the TEST-ONLY PKI in this folder with the openssl
# command line.  Every key here is public; nothing signed with them may ever
# be trusted outside the test suite.
#
#   tests/pki/make-pki.sh          regenerate keys and certificates
#   tests/pki/make-pki.sh --check  only re-check the committed certificates
#
# Certificates: X.509, SHA-1 with RSA, RSA 1024 keys with e = 65537.  The
# subject common name is a PrintableString unless a case needs another type;
# the script checks the tag it got, since openssl writes UTF8String by default.
set -euo pipefail
cd "$(dirname "$0")"

DAYS=36500
ORG="Pelix TEST PKI - NOT FOR PRODUCTION"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

die() { echo "make-pki: $*" >&2; exit 1; }

# req_config <string_mask> <subject lines...> - a request config with a fixed
# subject; string_mask "default" keeps PrintableString where the text fits.
req_config() {
    local mask="$1"; shift
    {
        echo "[req]"
        echo "distinguished_name = dn"
        echo "prompt = no"
        echo "string_mask = $mask"
        if [ "$mask" = "utf8only" ]; then echo "utf8 = yes"; else echo "utf8 = no"; fi
        echo "[dn]"
        printf '%s\n' "$@"
    } >"$work/req.cnf"
}

new_key() { # new_key <name> - PKCS#8 private key and PEM public key
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 \
        -pkeyopt rsa_keygen_pubexp:65537 -out "$1.key.pem" 2>/dev/null
    openssl rsa -in "$1.key.pem" -pubout -out "$1.pub.pem" 2>/dev/null
}

ca_ext() { # extension file for a CA certificate
    printf 'basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\nsubjectKeyIdentifier = hash\n' >"$work/ca.ext"
}
leaf_ext() {
    printf 'basicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\nsubjectKeyIdentifier = hash\n' >"$work/leaf.ext"
}

# self_signed <name> <serial> <cn>
self_signed() {
    req_config default "O = $ORG" "CN = $3"
    openssl req -new -x509 -key "$1.key.pem" -config "$work/req.cnf" -sha1 \
        -days $DAYS -set_serial "$2" \
        -addext "basicConstraints = critical, CA:TRUE" \
        -addext "keyUsage = critical, keyCertSign, cRLSign" \
        -outform DER -out "$1.cert.der"
}

# issue <out> <key-name> <ca-name> <serial> <ext: ca|leaf|none> <mask> <subject lines...>
issue() {
    local out="$1" key="$2" ca="$3" serial="$4" ext="$5" mask="$6"; shift 6
    req_config "$mask" "$@"
    openssl req -new -key "$key.key.pem" -config "$work/req.cnf" -out "$work/req.csr"
    openssl x509 -in "$ca.cert.der" -inform DER -out "$work/ca.pem"
    local extargs=()
    case "$ext" in
        ca) ca_ext; extargs=(-extfile "$work/ca.ext") ;;
        leaf) leaf_ext; extargs=(-extfile "$work/leaf.ext") ;;
        none) ;;
    esac
    openssl x509 -req -in "$work/req.csr" -CA "$work/ca.pem" -CAkey "$ca.key.pem" \
        -set_serial "$serial" -sha1 -days $DAYS "${extargs[@]}" \
        -outform DER -out "$out" 2>/dev/null
}

# modulus_hex <key-name>
modulus_hex() { openssl rsa -in "$1.key.pem" -noout -modulus 2>/dev/null | sed 's/^Modulus=//'; }

# empty_cn_cert - a subject whose first common name is an empty
# PrintableString, followed by a good one in a later SET.  openssl refuses to
# write an empty attribute, so the tbsCertificate comes from an ASN.1
# generator config and is signed with openssl dgst.
empty_cn_cert() {
    local out="$1" serial="$2"
    cat >"$work/tbs.cnf" <<CNF
asn1 = SEQUENCE:tbs
[tbs]
version = EXPLICIT:0C,INTEGER:2
serial = INTEGER:$serial
sigalg = SEQUENCE:sha1rsa
issuer = SEQUENCE:issuer
validity = SEQUENCE:validity
subject = SEQUENCE:subject
spki = SEQUENCE:spki
[sha1rsa]
oid = OID:sha1WithRSAEncryption
null = NULL
[issuer]
o = SET:issuer_o
cn = SET:issuer_cn
[issuer_o]
a = SEQUENCE:issuer_o_attr
[issuer_o_attr]
oid = OID:organizationName
v = PRINTABLESTRING:$ORG
[issuer_cn]
a = SEQUENCE:issuer_cn_attr
[issuer_cn_attr]
oid = OID:commonName
v = PRINTABLESTRING:Pelix Test Live Root
[validity]
nb = UTCTIME:260101000000Z
na = GENTIME:21251231000000Z
[subject]
o = SET:subject_o
empty = SET:subject_empty
cn = SET:subject_cn
[subject_o]
a = SEQUENCE:subject_o_attr
[subject_o_attr]
oid = OID:organizationName
v = PRINTABLESTRING:$ORG
[subject_empty]
a = SEQUENCE:subject_empty_attr
[subject_empty_attr]
oid = OID:commonName
v = PRINTABLESTRING:
[subject_cn]
a = SEQUENCE:subject_cn_attr
[subject_cn_attr]
oid = OID:commonName
v = PRINTABLESTRING:Tarnwik Content Signer
[spki]
alg = SEQUENCE:rsaalg
key = BITWRAP,SEQUENCE:rsakey
[rsaalg]
oid = OID:rsaEncryption
null = NULL
[rsakey]
n = INTEGER:0x$(modulus_hex signer)
e = INTEGER:65537
CNF
    openssl asn1parse -genconf "$work/tbs.cnf" -noout -out "$work/tbs.der" >/dev/null
    openssl dgst -sha1 -sign live-root.key.pem -out "$work/sig.bin" "$work/tbs.der"
    # Assemble Certificate ::= SEQUENCE { tbs, sigalg, BIT STRING } by hand:
    # the generator cannot embed ready-made DER.
    python3 - "$work/tbs.der" "$work/sig.bin" "$out" <<'PY'
import sys
def der_len(n):
    if n < 0x80: return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([0x80 | len(b)]) + b
tbs = open(sys.argv[1], 'rb').read()
sig = open(sys.argv[2], 'rb').read()
alg = bytes.fromhex('300d06092a864886f70d0101050500')
bits = b'\x03' + der_len(len(sig) + 1) + b'\x00' + sig
body = tbs + alg + bits
open(sys.argv[3], 'wb').write(b'\x30' + der_len(len(body)) + body)
PY
}

# cn_tags <cert> - the tags of every commonName value in the subject, in order
cn_tags() {
    openssl asn1parse -inform DER -in "$1" \
        | sed -n '/:commonName *$/{n;s/.*prim: \([A-Z0-9]*\) .*/\1/p;}'
}

# check <cert> <version> <expected subject CN tags, last CN list of the cert>
check() {
    local cert="$1" version="$2" want="$3"
    [ -s "$cert" ] || die "$cert missing"
    local got_version
    got_version=$(openssl x509 -inform DER -in "$cert" -noout -text 2>/dev/null \
                  | sed -n 's/^ *Version: \([0-9]\).*/\1/p')
    [ "$got_version" = "$version" ] || die "$cert: version $got_version, wanted $version"
    # The subject's CN tags follow the issuer's in the dump: compare the tail.
    local tags
    tags=$(cn_tags "$cert" | tr '\n' ' ' | sed 's/ $//')
    case "$tags" in
        *"$want") ;;
        *) die "$cert: common-name tags '$tags', wanted them to end with '$want'" ;;
    esac
    openssl asn1parse -inform DER -in "$cert" | grep -q sha1WithRSAEncryption \
        || die "$cert: not SHA-1 with RSA"
}

# verify_sig <cert> <issuer-key-name>: the signature verifies under the issuer
verify_sig() {
    local cert="$1" issuer="$2"
    # Split the certificate into tbsCertificate and the signature bytes.
    python3 - "$cert" "$work/tbs.chk" "$work/sig.chk" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
def hdr(p):
    b = d[p + 1]
    if b < 0x80: return 2, b
    n = b & 0x7f
    return 2 + n, int.from_bytes(d[p + 2:p + 2 + n], 'big')
h, _ = hdr(0)
p = h
th, tl = hdr(p)
tbs = d[p:p + th + tl]
p += th + tl
ah, al = hdr(p); p += ah + al
bh, bl = hdr(p)
open(sys.argv[2], 'wb').write(tbs)
open(sys.argv[3], 'wb').write(d[p + bh + 1:p + bh + bl])
PY
    openssl dgst -sha1 -verify "$issuer.pub.pem" -signature "$work/sig.chk" "$work/tbs.chk" >/dev/null \
        || die "$cert: signature does not verify under $issuer"
}

check_all() {
    check live-root.cert.der 3 "PRINTABLESTRING PRINTABLESTRING"
    check test-root.cert.der 3 "PRINTABLESTRING PRINTABLESTRING"
    check signer.cert.der 3 "PRINTABLESTRING PRINTABLESTRING"
    check signer-tarnwik-exact.cert.der 3 "PRINTABLESTRING"
    check signer-tarnwi.cert.der 3 "PRINTABLESTRING"
    check signer-lowercase.cert.der 3 "PRINTABLESTRING"
    check signer-test-root.cert.der 3 "PRINTABLESTRING"
    check signer-utf8-cn.cert.der 3 "PRINTABLESTRING UTF8STRING"
    check signer-v1.cert.der 1 "PRINTABLESTRING"
    check signer-empty-cn.cert.der 3 "PRINTABLESTRING PRINTABLESTRING PRINTABLESTRING"
    check chain-intermediate.cert.der 3 "PRINTABLESTRING"
    check chain-leaf.cert.der 3 "PRINTABLESTRING"
    # The empty common name really is empty.
    openssl asn1parse -inform DER -in signer-empty-cn.cert.der | grep -q 'l=   0 prim: PRINTABLESTRING' \
        || die "signer-empty-cn.cert.der: no empty PrintableString"
    verify_sig live-root.cert.der live-root
    verify_sig test-root.cert.der test-root
    for c in signer signer-tarnwik-exact signer-tarnwi signer-lowercase signer-utf8-cn \
             signer-v1 signer-empty-cn chain-intermediate; do
        verify_sig "$c.cert.der" live-root
    done
    verify_sig signer-test-root.cert.der test-root
    verify_sig chain-leaf.cert.der chain-intermediate
    # The signer's two private key forms hold the same key.
    [ "$(openssl rsa -in signer.key.pem -noout -modulus 2>/dev/null)" = \
      "$(openssl rsa -in signer.key.pkcs1.pem -noout -modulus 2>/dev/null)" ] \
        || die "signer.key.pkcs1.pem differs from signer.key.pem"
    grep -q 'BEGIN RSA PRIVATE KEY' signer.key.pkcs1.pem || die "signer.key.pkcs1.pem is not PKCS#1"
    grep -q 'BEGIN PRIVATE KEY' signer.key.pem || die "signer.key.pem is not PKCS#8"
    echo "make-pki: all certificates check out"
}

if [ "${1:-}" = "--check" ]; then check_all; exit 0; fi

for k in live-root test-root signer chain-intermediate chain-leaf; do new_key "$k"; done
openssl rsa -in signer.key.pem -traditional -out signer.key.pkcs1.pem 2>/dev/null
# Only the roots' public keys are build inputs; the others are kept for
# completeness of the fixtures.
self_signed live-root 1 "Pelix Test Live Root"
self_signed test-root 2 "Pelix Test Test Root"

S_ORG="O = $ORG"
issue signer.cert.der signer live-root 100 leaf default "$S_ORG" "CN = Tarnwik Content Signer"
issue signer-tarnwik-exact.cert.der signer live-root 101 leaf default "CN = Tarnwik"
issue signer-tarnwi.cert.der signer live-root 102 leaf default "CN = Tarnwi"
issue signer-lowercase.cert.der signer live-root 103 leaf default "CN = tarnwik signer"
issue signer-test-root.cert.der signer test-root 104 leaf default "CN = Tarnwik Content Signer"
issue signer-utf8-cn.cert.der signer live-root 105 leaf utf8only "$S_ORG" "CN = Tarnwik Content Signer"
# No extensions: openssl writes a version 1 certificate.
issue signer-v1.cert.der signer live-root 106 none default "CN = Tarnwik Content Signer"
empty_cn_cert signer-empty-cn.cert.der 107
issue chain-intermediate.cert.der chain-intermediate live-root 200 ca default "CN = Tarnwik Intermediate CA"
issue chain-leaf.cert.der chain-leaf chain-intermediate 201 leaf default "CN = Tarnwik Chain Leaf"

check_all
