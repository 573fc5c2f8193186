# Sourced by the bench scripts that serve release archives over HTTPS, after they set `repo` and
# `work` and sourced test_ca.sh. nginx serves work/releases/TAG.zip at
# /quillmere/quillmere/releases/download/TAG/file.zip, with Range, ETag and Last-Modified as for
# any static file.
#
# find_nginx installs nginx-light when it is missing (stopping the service the package may start:
# the benches run a server of their own, on a free port) and sets `nginx` to the program.
# start_release_nginx PORT [LOG] starts it on 127.0.0.1:PORT with the certificate make_test_ca
# made, the access log LOG (an nginx http-level directive; none by default), sets `nginx_pid`, and
# returns once it answers.
find_nginx() {
    if ! command -v nginx >/dev/null && ! [ -x /usr/sbin/nginx ]; then
        local running_before
        running_before=$(pgrep -x nginx || true)
        bash "$repo/scripts/install-missing.sh" nginx-light >"$work/apt.log" 2>&1 ||
            { cat "$work/apt.log" >&2; exit 1; }
        if [ -z "$running_before" ] && pgrep -x nginx >/dev/null; then
            /usr/sbin/nginx -s quit 2>/dev/null || true
        fi
    fi
    nginx=$(command -v nginx || echo /usr/sbin/nginx)
}

start_release_nginx() {
    local port=$1 log=${2:-access_log off;}
    {
        echo "worker_processes 4; pid $work/nginx.pid; error_log $work/nginx-error.log; daemon off;"
        echo "events { worker_connections 64; }"
        echo "http { $log sendfile on; server {"
        echo "  listen 127.0.0.1:$port ssl; ssl_certificate $work/server.pem; ssl_certificate_key $work/server.key;"
        echo "  location ~ ^/quillmere/quillmere/releases/download/([^/]+)/file\\.zip\$ {"
        echo "    alias $work/releases/\$1.zip; }"
        echo "} }"
    } >"$work/nginx.conf"
    "$nginx" -p "$work" -c "$work/nginx.conf" &
    nginx_pid=$!
    for _ in $(seq 100); do
        curl -s -o /dev/null --cacert "$ca" "https://localhost:$port/quillmere/quillmere/releases/download/none/file.zip" &&
            return
        sleep 0.1
    done
}
