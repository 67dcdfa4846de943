import sys
def length(n):
    if n < 128:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([0x80 | len(b)]) + b
def integer(v):
    b = v.to_bytes(v.bit_length() // 8 + 1, 'big')
    return b'\x02' + length(len(b)) + b
body = integer(0) + b''.join(integer(int(h, 16)) for h in sys.argv[2:])
open(sys.argv[1], 'wb').write(b'\x30' + length(len(body)) + body)
