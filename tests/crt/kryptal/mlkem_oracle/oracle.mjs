// Answers ML-KEM requests from an independent implementation, one per line on stdin:
//   <512|768|1024> keygen <seed: 64 bytes hex>       -> <public key hex> <secret key hex>
//   <512|768|1024> encaps <public key hex> <m hex>   -> <ciphertext hex> <shared secret hex>
//   <512|768|1024> decaps <ciphertext hex> <secret key hex> -> <shared secret hex>
import { ml_kem512, ml_kem768, ml_kem1024 } from '@noble/post-quantum/ml-kem.js';
import { createInterface } from 'node:readline';

const sets = { 512: ml_kem512, 768: ml_kem768, 1024: ml_kem1024 };
const hex = (b) => Buffer.from(b).toString('hex');
const bytes = (h) => new Uint8Array(Buffer.from(h, 'hex'));

const rl = createInterface({ input: process.stdin });
for await (const line of rl) {
  const [set, op, a, b] = line.trim().split(/\s+/);
  const kem = sets[set];
  if (!kem) continue;
  if (op === 'keygen') {
    const k = kem.keygen(bytes(a));
    console.log(hex(k.publicKey), hex(k.secretKey));
  } else if (op === 'encaps') {
    const e = kem.encapsulate(bytes(a), bytes(b));
    console.log(hex(e.cipherText), hex(e.sharedSecret));
  } else if (op === 'decaps') {
    console.log(hex(kem.decapsulate(bytes(a), bytes(b))));
  }
}
