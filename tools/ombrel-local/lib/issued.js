'use strict';
// Temporary credentials this emulator issued (role sessions of the token service): each access key
// signs, with its session token, for every emulated service until it expires.
const crypto = require('crypto');

const sessions = new Map(); // access key id -> { secret, token, expiresMs }

function issue(durationSeconds) {
  const accessKeyId = 'ASIA' + crypto.randomBytes(8).toString('hex').toUpperCase();
  const secret = crypto.randomBytes(30).toString('base64');
  const token = crypto.randomBytes(48).toString('base64');
  const expiresMs = Date.now() + durationSeconds * 1000;
  sessions.set(accessKeyId, { secret, token, expiresMs });
  return { accessKeyId, secret, token, expiresMs };
}

// The secret of a live issued key whose session token came with the request, else undefined.
function secretOf(accessKeyId, token) {
  const session = sessions.get(accessKeyId);
  if (session === undefined) return undefined;
  if (Date.now() >= session.expiresMs) {
    sessions.delete(accessKeyId);
    return undefined;
  }
  if (typeof token !== 'string' || token.length !== session.token.length ||
      !crypto.timingSafeEqual(Buffer.from(token), Buffer.from(session.token))) {
    return undefined;
  }
  return session.secret;
}

function reset() { sessions.clear(); }

module.exports = { issue, secretOf, reset };
