'use strict';
// The single-sign-on OIDC service's public-client routes, unsigned: POST /client/register (a client for
// the issuer URL set by POST /_sso), GET /authorize (302 to the client's loopback redirect URI with a code
// and the state) and POST /token with grantType "authorization_code" (the code once within 60 s, with its
// client, secret, redirect URI and a PKCE verifier whose S256 is the challenge). The tokens it issues are
// handed to the sign-on portal and refresh routes of lib/instance_credentials.js: access tokens that carry
// "sso:account:access" are accepted by GetRoleCredentials, and the refresh token renews with its client.
const crypto = require('crypto');

const CODE_LIFETIME_MS = 60 * 1000;
const PORTAL_SCOPE = 'sso:account:access';

function base64url(buffer) {
  return Buffer.from(buffer).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function pathOf(target) {
  const q = target.indexOf('?');
  return q < 0 ? target : target.slice(0, q);
}

function isLoopbackRedirect(uri) {
  try {
    const u = new URL(uri);
    return u.protocol === 'http:' && (u.hostname === '127.0.0.1' || u.hostname === 'localhost');
  } catch (e) {
    return false;
  }
}

function sameText(a, b) {
  return typeof a === 'string' && typeof b === 'string' && a.length === b.length &&
    crypto.timingSafeEqual(Buffer.from(a), Buffer.from(b));
}

class SsoOidcService {
  constructor({ credentials }) {
    this.credentials = credentials; // lib/instance_credentials.js: portal and refresh routes
    this.reset();
  }

  reset() {
    this.issuerUrl = null;
    this.expiresIn = 3600;
    this.clients = new Map(); // client id -> { secret, scopes, redirectUris }
    this.codes = new Map(); // code -> { clientId, redirectUri, challenge, scopes, issued }
  }

  // { issuerUrl, expiresIn }
  configure(body) {
    if (body === null || typeof body !== 'object') throw new Error('expected an object');
    if (body.issuerUrl !== undefined) this.issuerUrl = body.issuerUrl;
    if (body.expiresIn !== undefined) {
      if (!Number.isInteger(body.expiresIn) || body.expiresIn < 1) throw new Error('"expiresIn" must be a positive integer');
      this.expiresIn = body.expiresIn;
    }
  }

  static claims(method, target, headers, body) {
    if (headers.authorization !== undefined || headers['x-nvz-target'] !== undefined) return false;
    const path = pathOf(target);
    if (method === 'POST' && path === '/client/register') return true;
    if (method === 'GET' && path === '/authorize') return true;
    if (method === 'POST' && path === '/token') {
      try {
        const value = JSON.parse(body.toString('utf8'));
        return value !== null && typeof value === 'object' && value.grantType === 'authorization_code';
      } catch (e) {
        return false;
      }
    }
    return false;
  }

  handle(req, res, target, body) {
    const send = (status, value, headers = {}) => {
      const text = value === undefined ? '' : JSON.stringify(value);
      res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), ...headers });
      res.end(text);
    };
    const fail = (status, type, message) => send(status, { __type: type, error: type, message });
    const path = pathOf(target);
    if (req.method === 'GET') {
      const q = new URL(target, 'http://x').searchParams;
      const client = this.clients.get(q.get('client_id'));
      const scopes = (q.get('scope') || '').split(' ').filter((s) => s !== '');
      if (!client || q.get('response_type') !== 'code' || q.get('code_challenge_method') !== 'S256' ||
          !q.get('code_challenge') || !q.get('state') || !client.redirectUris.includes(q.get('redirect_uri')) ||
          scopes.some((s) => !client.scopes.includes(s))) {
        fail(400, 'InvalidRequestException', 'The authorization request is not valid');
        return;
      }
      const code = base64url(crypto.randomBytes(24));
      this.codes.set(code, { clientId: q.get('client_id'), redirectUri: q.get('redirect_uri'),
        challenge: q.get('code_challenge'), scopes, issued: Date.now() });
      const location = new URL(q.get('redirect_uri'));
      location.searchParams.append('code', code);
      location.searchParams.append('state', q.get('state'));
      send(302, undefined, { location: location.toString() });
      return;
    }
    let request;
    try {
      request = JSON.parse(body.toString('utf8'));
    } catch (e) {
      fail(400, 'InvalidRequestException', 'The request body is not JSON');
      return;
    }
    if (path === '/client/register') {
      const list = (v) => Array.isArray(v) && v.every((x) => typeof x === 'string');
      if (typeof request.clientName !== 'string' || request.clientType !== 'public' || !list(request.scopes) ||
          !list(request.redirectUris) || !request.redirectUris.every(isLoopbackRedirect) || !list(request.grantTypes)) {
        fail(400, 'InvalidClientMetadataException', 'The client metadata is not valid');
        return;
      }
      if (this.issuerUrl === null || request.issuerUrl !== this.issuerUrl) {
        fail(400, 'InvalidRequestException', 'Unknown issuer URL');
        return;
      }
      const clientId = base64url(crypto.randomBytes(16));
      const clientSecret = base64url(crypto.randomBytes(32));
      this.clients.set(clientId, { secret: clientSecret, scopes: request.scopes, redirectUris: request.redirectUris });
      const now = Math.floor(Date.now() / 1000);
      send(200, { clientId, clientSecret, clientIdIssuedAt: now, clientSecretExpiresAt: now + 90 * 24 * 3600 });
      return;
    }
    // POST /token, authorization_code.
    const held = this.codes.get(request.code);
    this.codes.delete(request.code);
    const client = this.clients.get(request.clientId);
    const verifier = typeof request.codeVerifier === 'string' ? request.codeVerifier : '';
    if (!held || !client || Date.now() - held.issued > CODE_LIFETIME_MS || held.clientId !== request.clientId ||
        !sameText(request.clientSecret, client.secret) || held.redirectUri !== request.redirectUri ||
        base64url(crypto.createHash('sha256').update(verifier).digest()) !== held.challenge) {
      fail(400, 'InvalidGrantException', 'The authorization code is not valid');
      return;
    }
    const scopes = Array.isArray(request.scope) ? request.scope : held.scopes;
    if (scopes.some((s) => !held.scopes.includes(s))) {
      fail(400, 'InvalidScopeException', 'A scope was not granted');
      return;
    }
    const accessToken = base64url(crypto.randomBytes(24));
    const refreshToken = base64url(crypto.randomBytes(24));
    if (scopes.includes(PORTAL_SCOPE)) this.credentials.ssoAccessTokens.add(accessToken);
    this.credentials.ssoTokenScopes.set(accessToken, scopes);
    this.credentials.ssoGrants.set(refreshToken, { clientId: request.clientId, clientSecret: client.secret, scopes });
    send(200, { accessToken, tokenType: 'Bearer', expiresIn: this.expiresIn, refreshToken });
  }
}

module.exports = { SsoOidcService };
