import sys, zlib, crcmod, crcmod.predefined
crc32c = crcmod.predefined.mkCrcFun('crc-32c')
crc64 = crcmod.mkCrcFun(0x1AD93D23594C93659, initCrc=0, rev=True, xorOut=2**64 - 1)
data = open(sys.argv[1], 'rb').read()
out = []
for line in open(sys.argv[2]):
    offset, length, p32, p32c, p64 = (int(x) for x in line.split())
    d = data[offset:offset + length]
    out.append('%d %d %d' % (zlib.crc32(d, p32), crc32c(d, p32c), crc64(d, p64)))
print('\n'.join(out))
