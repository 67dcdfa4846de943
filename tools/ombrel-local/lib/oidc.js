'use strict';
// An OpenID Connect identity provider: the configuration document, the
// authorization endpoint (a 302 back to a loopback redirect URI with a code) and
// the token endpoint (authorization-code grant with PKCE S256, refresh-token
// grant). ID tokens are HS256 JWTs signed with a key made at start.

const crypto = require('crypto');

const CODE_LIFETIME_MS = 60 * 1000;

function base64url(buffer) {
  return Buffer.from(buffer).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function isLoopbackRedirect(uri) {
  try {
    const u = new URL(uri);
    return u.protocol === 'http:' && (u.hostname === 'localhost' || u.hostname === '127.0.0.1');
  } catch (e) {
    return false;
  }
}

class Oidc {
  constructor() {
    this.key = crypto.randomBytes(32);
    this.reset();
  }

  reset() {
    this.clients = {}; // client_id -> { secret }
    this.aud = undefined; // the ID token's "aud" when set, else the client id
    this.codes = new Map(); // code -> { clientId, redirectUri, challenge, issued }
    this.refreshTokens = new Map(); // refresh token -> client id
  }

  // { clients: { id: { secret } } | [ids], aud }
  configure(body) {
    if (body && body.clients !== undefined) {
      this.clients = {};
      if (Array.isArray(body.clients)) for (const id of body.clients) this.clients[id] = {};
      else for (const [id, c] of Object.entries(body.clients)) this.clients[id] = { secret: c && c.secret };
    }
    if (body && 'aud' in body) this.aud = body.aud === null ? undefined : body.aud;
  }

  idToken(clientId) {
    const now = Math.floor(Date.now() / 1000);
    const header = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
    const payload = base64url(JSON.stringify({ iss: 'ombrel-local', sub: 'user', aud: this.aud !== undefined ? this.aud : clientId, iat: now, exp: now + 3600, jti: base64url(crypto.randomBytes(9)) }));
    const signature = base64url(crypto.createHmac('sha256', this.key).update(`${header}.${payload}`).digest());
    return `${header}.${payload}.${signature}`;
  }

  // A JWT signed with the identity provider's key, with the given audience and
  // expiry (seconds since the epoch): the test road to a web-identity token
  // without a browser sign-in.
  mintJwt(body) {
    const now = Math.floor(Date.now() / 1000);
    const aud = body && body.aud !== undefined ? body.aud : (Object.keys(this.clients)[0] || 'ombrel-local');
    const exp = body && typeof body.exp === 'number' ? body.exp : now + 3600;
    const header = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
    const payload = base64url(JSON.stringify({ iss: 'ombrel-local', sub: (body && body.sub) || 'user', aud, iat: now, exp, jti: base64url(crypto.randomBytes(9)) }));
    const signature = base64url(crypto.createHmac('sha256', this.key).update(`${header}.${payload}`).digest());
    return `${header}.${payload}.${signature}`;
  }

  tokens(clientId) {
    const refresh = base64url(crypto.randomBytes(24));
    this.refreshTokens.set(refresh, clientId);
    return { id_token: this.idToken(clientId), refresh_token: refresh, token_type: 'Bearer', expires_in: 3600 };
  }

  // Handles the request when its path is one of ours; returns false otherwise.
  handle(req, res, record, baseUrl) {
    const url = new URL(record.target, baseUrl);
    const send = (status, body, headers = {}) => {
      const text = body === undefined ? '' : JSON.stringify(body);
      res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), ...headers });
      res.end(text);
    };
    if (req.method === 'GET' && url.pathname === '/.well-known/openid-configuration') {
      send(200, { issuer: baseUrl, authorization_endpoint: `${baseUrl}/oidc/authorize`, token_endpoint: `${baseUrl}/oidc/token` });
      return true;
    }
    if (req.method === 'GET' && url.pathname === '/oidc/authorize') {
      const q = url.searchParams;
      const clientId = q.get('client_id');
      const redirectUri = q.get('redirect_uri');
      if (!clientId || !(clientId in this.clients) || q.get('response_type') !== 'code' ||
          q.get('code_challenge_method') !== 'S256' || !q.get('code_challenge') || !q.get('state') ||
          !isLoopbackRedirect(redirectUri)) {
        send(400, { error: 'invalid_request' });
        return true;
      }
      const code = base64url(crypto.randomBytes(24));
      this.codes.set(code, { clientId, redirectUri, challenge: q.get('code_challenge'), issued: Date.now() });
      const target = new URL(redirectUri);
      target.searchParams.append('code', code);
      target.searchParams.append('state', q.get('state'));
      send(302, undefined, { location: target.toString() });
      return true;
    }
    if (req.method === 'POST' && url.pathname === '/oidc/token') {
      const form = new URLSearchParams(Buffer.from(record.bodyHex, 'hex').toString('utf8'));
      const clientId = form.get('client_id');
      const client = this.clients[clientId];
      const secretOk = client !== undefined && (client.secret === undefined ? !form.has('client_secret') : form.get('client_secret') === client.secret);
      if (!secretOk) {
        send(400, { error: 'invalid_client' });
        return true;
      }
      if (form.get('grant_type') === 'authorization_code') {
        const code = this.codes.get(form.get('code'));
        this.codes.delete(form.get('code'));
        const verifier = form.get('code_verifier') || '';
        if (!code || Date.now() - code.issued > CODE_LIFETIME_MS || code.clientId !== clientId ||
            code.redirectUri !== form.get('redirect_uri') ||
            base64url(crypto.createHash('sha256').update(verifier).digest()) !== code.challenge) {
          send(400, { error: 'invalid_grant' });
          return true;
        }
        send(200, this.tokens(clientId));
        return true;
      }
      if (form.get('grant_type') === 'refresh_token') {
        if (this.refreshTokens.get(form.get('refresh_token')) !== clientId) {
          send(400, { error: 'invalid_grant' });
          return true;
        }
        send(200, this.tokens(clientId));
        return true;
      }
      send(400, { error: 'unsupported_grant_type' });
      return true;
    }
    return false;
  }
}

module.exports = { Oidc };
