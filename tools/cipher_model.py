#!/usr/bin/python3
# Independent model of the block cipher and CipherBuffer, written apart from
# the C++ code. It checks itself against the published IDEA vector and prints
# the CipherBuffer vectors pinned in tests/foundation/codec/cipher_test.cpp.
def mul(a,b):
    if b==0: return (1-a)&0xffff
    if a==0: return (1-b)&0xffff
    p=a*b; lo=p&0xffff; hi=p>>16
    return (lo-hi+(1 if lo<hi else 0))&0xffff
def sched(key,n):
    k=int.from_bytes(key,'big'); out=[]
    while len(out)<n:
        out+= [(k>>(112-16*i))&0xffff for i in range(8)]
        k=((k<<25)|(k>>103))&((1<<128)-1)
    return out[:n]
def block(b,z,rounds):
    x=[int.from_bytes(b[i:i+2],'big') for i in range(0,8,2)]
    for r in range(rounds):
        k=z[6*r:6*r+6]
        a=mul(x[0],k[0]); bb=(x[1]+k[1])&0xffff; c=(x[2]+k[2])&0xffff; d=mul(x[3],k[3])
        e=mul(a^c,k[4]); f=mul((e+(bb^d))&0xffff,k[5]); g=(e+f)&0xffff
        x=[a^f,c^f,bb^g,d^g]
    k=z[6*rounds:]
    y=[mul(x[0],k[0]),(x[2]+k[1])&0xffff,(x[1]+k[2])&0xffff,mul(x[3],k[3])]
    return b''.join(v.to_bytes(2,'big') for v in y)
z=sched(b''.join(i.to_bytes(2,'big') for i in range(1,9)),52)
assert block(b"\x00\x00\x00\x01\x00\x02\x00\x03", z, 8).hex() == "11fbed2b01986de5"
def cipherbuffer(key,data):
    z=sched(key,28); reg=bytes(8); out=bytearray()
    p=bytes(x^0x8b for x in data)
    for i in range(0,len(p),8):
        ks=block(reg,z,4); chunk=p[i:i+8]
        c=bytes(a^b for a,b in zip(chunk,ks)); out+=c
        reg=c+ks[len(c):]
    return bytes(out)
for key,data in [(b'0123456789abcdef', b'The quick brown fox jumps over the lazy dog'),
                 (bytes([0x80+i*7 & 0xff for i in range(16)]), bytes(range(20))),
                 (b'fifteen-chars!!\x00', b'abcdefghi')]:
    print(key.hex(), data.hex(), cipherbuffer(key,data).hex())
