#!/usr/bin/env bash
# Starts the stand-in, sends it one of each exchange with curl, and takes a
# screenshot of its page with headless Chromium (Debian package "chromium").
#
#   tools/devserver/page_screenshot.sh BUILD_DIR OUT.png
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1/tools/dorvane-devserver
out=$(realpath -m "$2")
command -v chromium >/dev/null || { echo "chromium is not installed (apt-get install chromium)" >&2; exit 1; }
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -INT "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
password=$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
"$bin" -data "$work/data" -samples "$here/samples/download" -account "demo@dorvane.example:$password" \
  -port-file "$work/port" -trigger-report >"$work/log" 2>&1 &
pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
u=http://127.0.0.1:$(cat "$work/port")

token=$(curl -sf --data-urlencode email=demo@dorvane.example --data-urlencode macAddress=0a:1b:2c:3d:4e:5f \
  --data-urlencode "password=$password" "$u/api/v1/client/authenticate" | jq -r .data.token)
claims=$(cut -d. -f2 <<<"$token" | tr '_-' '/+')
while [ $((${#claims} % 4)) -ne 0 ]; do claims+="="; done
claims=$(base64 -d <<<"$claims")
h=(-H "Authorization-Token: $token")
curl -sf -o /dev/null -F "file-0=@$here/samples/upload/nfe-saida-0001.xml;type=application/octet-stream" \
  -F "file-1=@$here/samples/upload/cte-0001.xml;type=application/octet-stream" -F mac=0a:1b:2c:3d:4e:5f \
  -F "hash=$(jq -r .hash <<<"$claims")" -F "pairing_token=$(jq -r .pairingToken <<<"$claims")" "$u/Services/daemon/process?version=6"
curl -sf "${h[@]}" -H "Client-Version: 1.1.5" \
  -d 'computerName=demo-pc&downloadFolder=%2Fdemo%2Fdownload&uploadFolders%5B%5D=%2Fdemo%2Fupload&uploadTotalFailed=1&uploadTotalSent=2' \
  "$u/api/v2/client/statistics"
curl -sf "${h[@]}" "$u/api/v1/client/health-check"
first=$(curl -sf "${h[@]}" "$u/api/v1/download" |
  jq -c '[.Data.Documents[0] | {Key, FileName: .Filename, FilePath: ("/demo/download/" + .Folder), Type: .DocumentType}]')
curl -sf "${h[@]}" -H 'Content-Type: application/json' -d "$first" "$u/api/v2/download/remove"
printf '%s\n' 'Data de envio,Caminho do arquivo,Motivo' \
  "15/12/2026,/demo/upload/pedido-interno.xml,O arquivo XML não é um documento válido: campo raiz 'pedido' não foi reconhecido" >"$work/report.csv"
curl -sf -o /dev/null "${h[@]}" -F "file=@$work/report.csv;type=application/octet-stream" "$u/api/v1/client/report"
curl -sf -o /dev/null -u "daemon-client:$(sed -n 's/.*kLogstashPassword = "\(.*\)";/\1/p' "$1/generated/dorvane/settings.hpp")" \
  -H 'Content-Type: application/json' \
  -d '[{"level":"ERROR","extra":{},"beat":{"hostname":"","name":""},"message":"text <b>escaped</b>","timestamp":"2026-01-01T00:00:00Z","line":1,"file":"x.cpp","error":"boom"}]' "$u/"
curl -sf -o /dev/null -X POST -H 'X-Dorvane-Admin: 1' -d '{"endpoint":"upload","mode":"500","count":2}' "$u/admin/fault"

timeout 60 chromium --headless --no-sandbox --disable-gpu --window-size=1300,1800 --screenshot="$out" "$u/" >/dev/null 2>&1
[ -s "$out" ] && echo "screenshot: $out"
