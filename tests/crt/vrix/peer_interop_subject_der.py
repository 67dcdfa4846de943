import sys
from cryptography import x509
print(x509.load_pem_x509_certificate(open(sys.stdin.read().strip(), 'rb').read()).subject.public_bytes().hex())
