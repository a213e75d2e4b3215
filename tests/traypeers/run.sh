#!/bin/bash
# Runs the tray under Xvfb and checks what a user sees: the icon, the tooltip
# following the service, the menu, an update's notification, the single copy,
# the restart after its executable is replaced and the icon's return when the
# notification-area host restarts.
set -euo pipefail
# Notifications travel over the session bus: run on a private one that starts no
# service by itself.
if [ -z "${ORVANTA_VAK_BUS:-}" ]; then
    ORVANTA_VAK_BUS=1 exec dbus-run-session --config-file="$(dirname "$0")/sessiebus.conf" -- "$0" "$@"
fi
tray_bin=$1
werk=$(mktemp -d /tmp/orvanta-tray-XXXXXX)
pids=()
opruimen() {
    [ -n "${dienst_lus:-}" ] && pkill -P "$dienst_lus" 2>/dev/null
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$werk"
}
trap opruimen EXIT
fout() {
    echo "FOUT: $*" >&2
    [ -s "$werk/tray.log" ] && sed 's/^/tray: /' "$werk/tray.log" >&2
    exit 1
}

# Wait up to $1 seconds for the command after it to succeed.
wacht() {
    local t=$1; shift
    for ((i = 0; i < t * 5; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
    return 1
}

# The program folder: the tray beside a stand-in for the main program.
prog=$werk/programma
mkdir -p "$prog" "$werk/bin" "$werk/runtime"
chmod 700 "$werk/runtime"
cp "$tray_bin" "$prog/orvanta-tray"
printf '#!/bin/sh\nexit 0\n' > "$prog/orvanta"
chmod +x "$prog/orvanta"

# Fakes: systemctl prints the state in $werk/toestand; pkexec records its
# arguments, leaves the outcome sentence and exits with the code in $werk/pkexec-code.
echo active > "$werk/toestand"
cat > "$werk/bin/systemctl" <<EOS
#!/bin/sh
printf 'LoadState=loaded\nActiveState=%s\n' "\$(cat $werk/toestand)"
EOS
cat > "$werk/bin/pkexec" <<EOS
#!/bin/sh
echo "\$@" >> $werk/pkexec-args
echo "Orvanta is opnieuw gestart." > $prog/orvanta-melding.txt
exit \$(cat $werk/pkexec-code 2>/dev/null || echo 0)
EOS
chmod +x "$werk/bin/systemctl" "$werk/bin/pkexec"
export PATH="$werk/bin:$PATH" XDG_RUNTIME_DIR="$werk/runtime" LANGUAGE= LC_ALL= LC_MESSAGES= LANG=nl_NL.UTF-8
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

# The desk's answer to the tray's update request.
poort=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 - "$poort" <<'EOS' &
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        ok = self.path == "/lokaal/bijwerken" and self.headers.get("X-Orvanta-Systeemvak") == "1"
        body = b"GESTART 1.5.0" if ok else b"404 page not found"
        self.send_response(200 if ok else 404); self.send_header("Content-Length", str(len(body))); self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
EOS
pids+=($!)
echo "http://localhost:$poort" > "$prog/orvanta-adres.txt"

# The display, the notification-area host and the notification daemon.
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
pids+=($!)
read -r -t 20 scherm <&3 || fout "Xvfb start niet"
export DISPLAY=":$scherm"
trayer --edge top --align right --widthtype request --height 24 --transparent false >/dev/null 2>&1 &
trayer_pid=$!
pids+=($trayer_pid)
# The notification daemon has been seen to die on a busy machine (SIGTRAP): a
# loop starts it again, on this display, appending to the same file.
meldingdienst() { while true; do dunst -print >>"$werk/meldingen" 2>/dev/null; sleep 0.2; done; }
meldingdienst &
dienst_lus=$!
pids+=($dienst_lus)
dienst_klaar() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.Notifications | grep -q 'boolean true'
}
wacht 10 xdotool search --class trayer || fout "trayer start niet"
wacht 10 dienst_klaar || fout "de meldingendienst start niet"

"$prog/orvanta-tray" 2>"$werk/tray.log" &
tray_pid=$!
pids+=($tray_pid)

# The icon is embedded in the host: the tray's visible window named "Orvanta".
vensters() { xdotool search --onlyvisible --class orvanta-tray 2>/dev/null || true; }
icoon() { for w in $(vensters); do [ "$(xdotool getwindowname "$w")" = Orvanta ] && echo "$w" && return; done; }
# The tray's visible window of a kind ("TOOLTIP", "POPUP_MENU"), nothing when
# there is none. Asking by kind keeps a tooltip that is still fading out from
# passing for the menu.
soort() {
    local i; i=$(icoon)
    for w in $(vensters); do
        [ "$w" != "$i" ] && xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q "_NET_WM_WINDOW_TYPE_$1" && echo "$w" && return
    done
}
heeft_icoon() { test -n "$(icoon)"; }
heeft_tooltip() { test -n "$(soort TOOLTIP)"; }
# The menu is open and holds the keyboard.
heeft_menu() { test -n "$(soort POPUP_MENU)" && sleep 0.3; }
klik() { eval "$(xdotool getwindowgeometry --shell "$(icoon)")"; xdotool mousemove $((X + 4)) $((Y + 4)) click "$1"; }
# The tooltip's width while the pointer rests on the icon.
tipbreedte() {
    eval "$(xdotool getwindowgeometry --shell "$(icoon)")"
    xdotool mousemove 500 500; sleep 0.5; xdotool mousemove $((X + 4)) $((Y + 4))
    wacht 5 heeft_tooltip || fout "geen tooltip"
    eval "$(xdotool getwindowgeometry --shell "$(soort TOOLTIP)")"; echo "$WIDTH"
    xdotool mousemove 500 500
}
wacht 15 heeft_icoon || { cat "$werk/tray.log"; xdotool search --class orvanta-tray | while read w; do xwininfo -id "$w" | head -3; done; fout "geen pictogram"; }
import -window root "$werk/scherm.png"
test -s "$werk/scherm.png" || fout "geen schermafdruk"

# A second copy waits on the lock and gives up without a message.
begin=$(date +%s)
"$prog/orvanta-tray" 2>/dev/null || fout "tweede kopie eindigt met een fout"
duur=$(( $(date +%s) - begin ))
(( duur >= 9 && duur <= 40 )) || fout "tweede kopie wachtte $duur s"

# The tooltip follows the service: "Orvanta <version> – actief", then "Orvanta – gestopt" after a tick.
actief_breed=$(tipbreedte)
echo inactive > "$werk/toestand"
tip_anders() { [ "$(tipbreedte)" != "$actief_breed" ]; }
wacht 20 tip_anders || fout "tooltip bleef gelijk ($actief_breed)"

# The menu skips greyed items with the arrow keys: while stopped the first live
# item is "Starten" (open and update are grey), which runs the elevated start.
wacht 10 dienst_klaar || fout "de meldingendienst kwam niet terug"
klik 3
wacht 5 heeft_menu || fout "geen menu"
import -window root "$werk/menu.png"
xdotool key Down Return
wacht 10 grep -q -- "-uit-vak -service start" "$werk/pkexec-args" || fout "geen start via pkexec"
wacht 10 grep -q "opnieuw gestart" "$werk/meldingen" || fout "geen melding na de opdracht"

# Running again (the menu reads the state when it opens): open, then restart; a
# dismissed authorisation (126) shows nothing.
echo active > "$werk/toestand"
echo 126 > "$werk/pkexec-code"
meldingen_voor=$(grep -c '^summary:' "$werk/meldingen" || true)
klik 3
wacht 5 heeft_menu || fout "geen menu"
xdotool key Down Down Return
wacht 10 grep -q -- "-uit-vak -service herstart" "$werk/pkexec-args" || fout "geen herstart via pkexec"
sleep 2
[ "$(grep -c '^summary:' "$werk/meldingen" || true)" = "$meldingen_voor" ] || fout "melding na een afgewezen toestemming"
rm "$werk/pkexec-code"

# "Bijwerken…" asks the running desk and shows its sentence.
wacht 10 dienst_klaar || fout "de meldingendienst kwam niet terug"
klik 3
wacht 5 heeft_menu || fout "geen menu"
xdotool key Down Down Down Return
wacht 10 grep -q "1.5.0" "$werk/meldingen" || fout "geen melding van de update"

# The host restarts: the icon comes back.
kill "$trayer_pid"; wait "$trayer_pid" 2>/dev/null || true
trayer --edge top --align right --widthtype request --height 24 --transparent false >/dev/null 2>&1 &
pids+=($!)
wacht 15 heeft_icoon || fout "pictogram kwam niet terug"

# A replaced executable: after two equal ticks the tray runs the new file.
oud=$(stat -L -c %i /proc/$tray_pid/exe)
cp "$tray_bin" "$prog/orvanta-tray.nieuw" && mv "$prog/orvanta-tray.nieuw" "$prog/orvanta-tray"
nieuw_bestand() { test "$(stat -L -c %i /proc/$tray_pid/exe 2>/dev/null)" != "$oud"; }
wacht 20 nieuw_bestand || fout "geen herstart na vervangen"
wacht 15 heeft_icoon || fout "geen pictogram na herstart"
echo "vak: alles gezien"
