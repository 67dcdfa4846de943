q=8380417
brv=lambda k:int('{:08b}'.format(k)[::-1],2)
cen=lambda x:(x%q)-q if x%q>q//2 else x%q
z=[0]+[cen(pow(1753,brv(k),q)*2**32) for k in range(1,256)]
s=[0]*296
s[0]=cen(pow(1753,128,q)*pow(2,64,q)*pow(256,-1,q))
for i in range(1,8): s[i]=z[i]
for b in range(4):
  for i in range(8):
    s[8+8*b+i]=z[8+(8*b+i)//4]; s[40+8*b+i]=z[16+(8*b+i)//2]; s[72+8*b+i]=z[32+8*b+i]
    s[104+8*b+i]=z[64+16*b+2*i]; s[136+8*b+i]=z[65+16*b+2*i]
    for g in range(4): s[168+32*g+8*b+i]=z[128+32*b+4*i+g]
f=pow(2,64,q)*pow(256,-1,q)%q
sg=lambda x:(x&0xffffffff)-(1<<32 if x&0x80000000 else 0)
d=[q]*8+[58728449]*8+[sg(f*58728449)]*8+[f]*8+[sg(v*58728449) for v in s]+s
print(' '.join(map(str,d))); print(' '.join(map(str,z)))
