# Sourced by the bench scripts that serve releases over HTTPS, after they set `work`.
# make_test_ca NAME makes in `work` a test CA named NAME and a certificate for localhost signed by
# it (server.pem, server.key), its output in work/openssl.log, shown only when it fails (then the
# script ends); it sets `ca` to the CA's certificate. free_port prints a free TCP port of 127.0.0.1.
make_test_ca() {
    local name=$1
    (
        cd "$work"
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=$name"
        openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost
        printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >server.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
            -extfile server.ext
    ) >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; exit 1; }
    ca=$work/ca.pem
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
