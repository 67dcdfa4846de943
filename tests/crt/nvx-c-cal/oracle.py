import hashlib, hmac, sys
for line in open(sys.argv[1]):
    algo, key, msg = line.split()
    key = b'' if key == '-' else bytes.fromhex(key)
    msg = b'' if msg == '-' else bytes.fromhex(msg)
    if algo.startswith('hmac-'):
        print(hmac.new(key, msg, algo[5:]).hexdigest())
    else:
        print(hashlib.new(algo, msg).hexdigest())
