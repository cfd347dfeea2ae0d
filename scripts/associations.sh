# shellcheck shell=bash
# Sourced by install.sh and uninstall.sh: the file associations a desktop remembered for a desktop
# entry of ours that is gone. Earlier versions installed a hidden import entry,
# lingkabu-contacts.desktop, that also claimed CSV files; a file manager may have written it into
# a mimeapps.list as a type's default or among its added associations.

# The mimeapps.list files a desktop reads for this user: the config one, a desktop's own
# (gnome-mimeapps.list and the like) and the old place in the applications folder.
mimeapps_lists() {
    local config="${XDG_CONFIG_HOME:-$HOME/.config}" data="${XDG_DATA_HOME:-$HOME/.local/share}"
    local list
    for list in "$config/mimeapps.list" "$config"/*-mimeapps.list "$data/applications/mimeapps.list"; do
        [[ -f "$list" ]] && printf '%s\n' "$list"
    done
    return 0
}

# forget_entry ENTRY [SUCCESSOR]: ENTRY leaves every association list of every mimeapps.list; a
# line left with no entry goes. With SUCCESSOR, a vCard type's default that named ENTRY names
# SUCCESSOR instead, which now does ENTRY's job; a CSV default is never carried over. A file
# that does not name ENTRY is not written; one that does is replaced whole (through a symbolic
# link, its target), keeping its mode.
forget_entry() {
    local entry=$1 successor=${2:-} list target fresh
    while IFS= read -r list; do
        grep -qF "$entry" "$list" || continue
        target="$(realpath -e "$list")" || continue
        fresh="$target.new.$$"
        awk -v entry="$entry" -v successor="$successor" '
            /^[ \t]*\[/ { group = $0; gsub(/^[ \t]*|[ \t]*$/, "", group); print; next }
            /^[ \t]*#/ || !/=/ { print; next }
            {
                key = substr($0, 1, index($0, "=") - 1)
                bare = key; gsub(/^[ \t]*|[ \t]*$/, "", bare)
                count = split(substr($0, index($0, "=") + 1), names, ";")
                kept = ""; dropped = 0; has_successor = 0
                for (i = 1; i <= count; i++) {
                    name = names[i]; gsub(/^[ \t]*|[ \t]*$/, "", name)
                    if (name == successor) has_successor = 1
                }
                for (i = 1; i <= count; i++) {
                    name = names[i]; gsub(/^[ \t]*|[ \t]*$/, "", name)
                    if (name == "") continue
                    if (name != entry) { kept = kept name ";"; continue }
                    dropped = 1
                    if (successor != "" && !has_successor && group == "[Default Applications]" &&
                        (bare == "text/vcard" || bare == "text/x-vcard" || bare == "text/directory")) {
                        kept = kept successor ";"; has_successor = 1
                    }
                }
                if (!dropped) print
                else if (kept != "") print key "=" kept
            }' "$list" >"$fresh" || { rm -f "$fresh"; continue; }
        chmod --reference="$target" "$fresh" 2>/dev/null || true
        mv -f "$fresh" "$target"
    done < <(mimeapps_lists)
}
