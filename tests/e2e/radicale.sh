# shellcheck shell=bash
# A CardDAV server of the test's own for the end-to-end tests, and the "phone" that talks to it:
# Radicale on 127.0.0.1 and a free port, its users, configuration and storage in a folder under
# E2E_TMP, and curl for the phone's requests. Source it after lib.sh and e2e_init: the server
# goes into E2E_PIDS, so e2e_cleanup ends it.

# radicale_start USER PASSWORD: starts the server for that one user; sets RADICALE_URL
# (http://127.0.0.1:PORT/) and RADICALE_STORE (the folder of its collections).
radicale_start() {
    local dir="$E2E_TMP/radicale" port polls=0
    mkdir -p "$dir/collections"
    RADICALE_USER=$1
    RADICALE_STORE="$dir/collections"
    port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')" ||
        e2e_fail "no free port for Radicale"
    # The password stays out of every command line: curl reads it from this file.
    (umask 077 && printf '%s:%s\n' "$1" "$2" >"$dir/users" && printf 'user = "%s:%s"\n' "$1" "$2" >"$dir/curl.conf")
    cat >"$dir/config" <<EOF
[server]
hosts = 127.0.0.1:$port
ssl = False
[auth]
type = htpasswd
htpasswd_filename = $dir/users
htpasswd_encryption = plain
delay = 0
[rights]
type = owner_only
[storage]
filesystem_folder = $RADICALE_STORE
[web]
type = none
[logging]
level = warning
EOF
    /usr/bin/python3 -m radicale --config "$dir/config" >"$dir/server.log" 2>&1 &
    RADICALE_PID=$!
    E2E_PIDS+=("$RADICALE_PID")
    RADICALE_URL="http://127.0.0.1:$port/"
    RADICALE_CURL_CONFIG="$dir/curl.conf"
    until curl -s -o /dev/null "$RADICALE_URL"; do
        kill -0 "$RADICALE_PID" 2>/dev/null || { cat "$dir/server.log" >&2; e2e_fail "Radicale did not start"; }
        ((polls++ < 300)) || { cat "$dir/server.log" >&2; e2e_fail "Radicale does not answer within 30 s"; }
        sleep 0.1
    done
    e2e_log "Radicale at $RADICALE_URL"
}

# radicale_request METHOD URL [CURL_ARGUMENT...]: the phone's request as the user; prints the
# body, then the status on a last line of its own.
radicale_request() {
    local method=$1 url=$2
    shift 2
    curl -s -K "$RADICALE_CURL_CONFIG" -X "$method" -w '\n%{http_code}' "$@" "$url" ||
        e2e_fail "curl could not send $method $url"
}

# radicale_expect STATUS METHOD URL [CURL_ARGUMENT...]: the request, answered with STATUS.
radicale_expect() {
    local status=$1 answer
    shift
    answer="$(radicale_request "$@")"
    [[ "${answer##*$'\n'}" == "$status" ]] ||
        e2e_fail "$1 $2 was answered ${answer##*$'\n'}, not $status: ${answer%$'\n'*}"
}

# radicale_address_book NAME DISPLAY_NAME: makes the user's address book NAME (an extended MKCOL)
# and prints its URL.
radicale_address_book() {
    local url="$RADICALE_URL$RADICALE_USER/$1/"
    radicale_expect 201 MKCOL "$url" -H 'Content-Type: application/xml; charset=utf-8' \
        --data-binary "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:mkcol xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:set><d:prop><d:resourcetype><d:collection/><c:addressbook/></d:resourcetype><d:displayname>$2</d:displayname></d:prop></d:set></d:mkcol>"
    echo "$url"
}

# radicale_put BOOK NAME VCARD_FILE: the phone writes a card of its own at BOOK's NAME, as new.
radicale_put() {
    radicale_expect 201 PUT "$1$2" -H 'Content-Type: text/vcard; charset=utf-8' \
        -H 'If-None-Match: *' --data-binary "@$3"
}

# radicale_cards BOOK: every card the server holds in BOOK, one "FN|TEL" line each (the first
# of each), sorted; read in one addressbook-query, as a phone reads them.
radicale_cards() {
    local answer
    answer="$(radicale_request REPORT "$1" -H 'Depth: 1' -H 'Content-Type: application/xml; charset=utf-8' \
        --data-binary '<?xml version="1.0" encoding="utf-8"?><c:addressbook-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:prop><d:getetag/><c:address-data/></d:prop></c:addressbook-query>')"
    [[ "${answer##*$'\n'}" == 207 ]] || e2e_fail "the address book's query was answered ${answer##*$'\n'}"
    printf '%s' "${answer%$'\n'*}" | /usr/bin/python3 -c '
import re, sys
import xml.etree.ElementTree as tree
lines = []
for data in tree.parse(sys.stdin).iter("{urn:ietf:params:xml:ns:carddav}address-data"):
    # Unfolded first, then the first FN and TEL, whatever their parameters.
    card = re.sub(r"\r?\n[ \t]", "", data.text or "")
    value = lambda name: next((m.group(1) for m in re.finditer(
        r"^(?:[^:;\r\n]*\.)?" + name + r"(?:;[^:\r\n]*)?:(.*?)\r?$", card, re.M | re.I)), "")
    lines.append(value("FN") + "|" + value("TEL"))
print("\n".join(sorted(lines)))
' || e2e_fail "the address book's answer is no multistatus"
}

# radicale_stored BOOK_NAME: how many cards lie in the server's storage for that address book,
# counted from its folder (cheap enough to poll during a sync).
radicale_stored() {
    find "$RADICALE_STORE/collection-root/$RADICALE_USER/$1" -maxdepth 1 -type f -name '*.vcf' | wc -l
}
