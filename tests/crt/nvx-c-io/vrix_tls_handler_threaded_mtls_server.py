import http.server, os, socketserver, ssl, sys
folder = sys.argv[1]
body = open(os.path.join(folder, 'file.bin'), 'rb').read()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def do_GET(self):
        subject = dict(item[0] for item in self.connection.getpeercert()['subject'])
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('X-Client', subject['commonName'])
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 32
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.maximum_version = ssl.TLSVersion.TLSv1_2
context.load_cert_chain(os.path.join(folder, 'server.pem'), os.path.join(folder, 'server.key'))
context.load_verify_locations(os.path.join(folder, 'ca.pem'))
context.verify_mode = ssl.CERT_REQUIRED
server = Server(('127.0.0.1', 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print(server.server_address[1], flush=True)
import threading
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
