import sys
import gmpy2

def h(s):
    return int(s, 16)

def mask(a, n):
    m = abs(a) & ((1 << n) - 1)
    return -m if a < 0 else m

def hexform(v, pad):
    if v == 0:
        return '0'
    d = format(abs(v), 'X')
    if pad and len(d) % 2:
        d = '0' + d
    return ('-' if v < 0 else '') + d

checked = bad = 0
for line in open(sys.argv[1]):
    t = line.split()
    if not t:
        continue
    op = t[0]
    if '-0' in t[1:] and op not in ('text',):
        ok = False
    elif op == 'add': ok = h(t[1]) + h(t[2]) == h(t[3])
    elif op == 'sub': ok = h(t[1]) - h(t[2]) == h(t[3])
    elif op == 'usub': ok = abs(h(t[1])) - abs(h(t[2])) == h(t[3])
    elif op == 'add_word': ok = h(t[1]) + h(t[2]) == h(t[3])
    elif op == 'sub_word': ok = h(t[1]) - h(t[2]) == h(t[3])
    elif op == 'mul_word': ok = h(t[1]) * h(t[2]) == h(t[3])
    elif op == 'mod_word': ok = abs(h(t[1])) % h(t[2]) == h(t[3])
    elif op == 'div_word':
        q, r = gmpy2.t_divmod(h(t[1]), h(t[2]))
        ok = q == h(t[3]) and abs(r) == h(t[4])
    elif op == 'lshift': ok = h(t[1]) << int(t[2]) == h(t[3])
    elif op == 'lshift1': ok = h(t[1]) * 2 == h(t[2])
    elif op == 'rshift': ok = gmpy2.t_div_2exp(h(t[1]), int(t[2])) == h(t[3])
    elif op == 'rshift1': ok = gmpy2.t_div_2exp(h(t[1]), 1) == h(t[2])
    elif op == 'mask_bits': ok = mask(h(t[1]), int(t[2])) == h(t[3])
    elif op == 'nnmod': ok = h(t[1]) % abs(h(t[2])) == h(t[3])
    elif op == 'mod_add': ok = (h(t[1]) + h(t[2])) % abs(h(t[3])) == h(t[4])
    elif op == 'mod_sub': ok = (h(t[1]) - h(t[2])) % abs(h(t[3])) == h(t[4])
    elif op == 'mod_mul': ok = (h(t[1]) * h(t[2])) % abs(h(t[3])) == h(t[4])
    elif op == 'mod_sqr': ok = (h(t[1]) * h(t[1])) % abs(h(t[2])) == h(t[3])
    elif op == 'mod_lshift': ok = (h(t[1]) << int(t[2])) % abs(h(t[3])) == h(t[4])
    elif op == 'div':
        q, r = gmpy2.t_divmod(h(t[1]), h(t[2]))
        ok = q == h(t[3]) and r == h(t[4])
    elif op == 'mod_pow2': ok = gmpy2.t_mod_2exp(h(t[1]), int(t[2])) == h(t[3])
    elif op == 'nnmod_pow2': ok = gmpy2.f_mod_2exp(h(t[1]), int(t[2])) == h(t[3])
    elif op == 'mul': ok = h(t[1]) * h(t[2]) == h(t[3])
    elif op == 'sqr': ok = h(t[1]) * h(t[1]) == h(t[2])
    elif op == 'u16': ok = h(t[1]) % int(t[2]) == int(t[3])
    elif op == 'secret_rshift': ok = h(t[1]) >> int(t[2]) == h(t[3])
    elif op == 'text':
        v = h(t[1])
        ok = t[2] == str(v) and t[3] == hexform(v, True) and t[4] == hexform(v, False)
    else:
        ok = False
    checked += 1
    if not ok:
        bad += 1
        if bad <= 20:
            print('MISMATCH', line.strip()[:400])
print('CHECKED', checked)
sys.exit(1 if bad else 0)
