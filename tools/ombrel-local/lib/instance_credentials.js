'use strict';
// The instance-metadata service (with its session token), the container credentials endpoint, the
// sign-on portal's role credentials and the sign-on token endpoint's refresh grant. What they hand
// out is issued like the token service's role sessions, so it signs for every emulated service until
// it expires.
const crypto = require('crypto');
const issued = require('./issued');

const TOKEN_HEADER = 'x-nvx-cx9-metadata-token';
const TOKEN_PATH = '/latest/api/token';
const ROLES_PATH = '/latest/meta-data/iam/security-credentials';
const ZONE_PATH = '/latest/meta-data/placement/availability-zone';
const CONTAINER_PATH = '/container/creds';
const FEDERATION_PATH = '/federation/credentials';
const SSO_TOKEN_PATH = '/token';
const SSO_BEARER_HEADER = 'x-nvz-sso_bearer_token';

function pathOf(target) {
  const q = target.indexOf('?');
  return q < 0 ? target : target.slice(0, q);
}

function sameText(a, b) {
  return typeof a === 'string' && typeof b === 'string' && a.length === b.length &&
    crypto.timingSafeEqual(Buffer.from(a), Buffer.from(b));
}

class InstanceCredentialsService {
  constructor() { this.reset(); }

  reset() {
    this.role = 'ombrel-instance-role';
    this.lifetimeSeconds = 3600;
    this.containerToken = '';
    this.accountId = '000000000000';
    this.metadataTokens = new Set();
    this.ssoAccessTokens = new Set(); // bearer tokens the portal accepts
    this.ssoGrants = new Map(); // refresh token -> { clientId, clientSecret, scopes }
    this.ssoTokenScopes = new Map(); // access token -> the scopes its code or refresh grant carried
    this.ssoTokenLifetimeSeconds = 3600;
  }

  // The scopes a sign-on access token was granted, or undefined for one this service did not issue.
  ssoScopesOf(token) { return this.ssoTokenScopes.get(token); }

  // Refresh tokens another part of the emulator issued (the OIDC provider's) are honoured too.
  setForeignRefreshTokens(lookup) { this.foreignRefresh = lookup; }

  // role, lifetimeSeconds, containerToken, accountId, ssoAccessTokens: [token],
  // ssoGrants: [{ refreshToken, clientId, clientSecret }], ssoTokenLifetimeSeconds.
  configure(body) {
    if (body === null || typeof body !== 'object') throw new Error('expected an object');
    if (typeof body.role === 'string' && body.role !== '') this.role = body.role;
    if (Number.isInteger(body.lifetimeSeconds) && body.lifetimeSeconds > 0) this.lifetimeSeconds = body.lifetimeSeconds;
    if (typeof body.containerToken === 'string') this.containerToken = body.containerToken;
    if (typeof body.accountId === 'string') this.accountId = body.accountId;
    if (Array.isArray(body.ssoAccessTokens)) {
      for (const t of body.ssoAccessTokens) if (typeof t === 'string' && t !== '') this.ssoAccessTokens.add(t);
    }
    if (Array.isArray(body.ssoGrants)) {
      for (const g of body.ssoGrants) {
        if (g && typeof g.refreshToken === 'string' && typeof g.clientId === 'string') {
          this.ssoGrants.set(g.refreshToken, { clientId: g.clientId, clientSecret: g.clientSecret || '' });
        }
      }
    }
    if (Number.isInteger(body.ssoTokenLifetimeSeconds) && body.ssoTokenLifetimeSeconds > 0) {
      this.ssoTokenLifetimeSeconds = body.ssoTokenLifetimeSeconds;
    }
  }

  // An unsigned JSON refresh grant to the sign-on token endpoint.
  static claimsTokenRefresh(method, target, headers, body) {
    if (method !== 'POST' || pathOf(target) !== SSO_TOKEN_PATH || headers.authorization !== undefined) return false;
    try {
      const value = JSON.parse(body.toString('utf8'));
      return value !== null && typeof value === 'object' && value.grantType === 'refresh_token';
    } catch (e) {
      return false;
    }
  }

  handleTokenRefresh(req, res, body) {
    const send = (status, value) => {
      const text = JSON.stringify(value);
      res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
      res.end(text);
    };
    let request;
    try {
      request = JSON.parse(body.toString('utf8'));
    } catch (e) {
      send(400, { error: 'invalid_request' });
      return;
    }
    const grant = typeof request.refreshToken === 'string' ? this.ssoGrants.get(request.refreshToken) : undefined;
    const foreign = grant === undefined && this.foreignRefresh && typeof request.refreshToken === 'string' ?
      this.foreignRefresh(request.refreshToken) : undefined;
    const ok = grant !== undefined ?
      sameText(request.clientId, grant.clientId) && sameText(request.clientSecret || '', grant.clientSecret) :
      foreign !== undefined && sameText(request.clientId, foreign);
    if (!ok) {
      send(400, { error: 'invalid_grant' });
      return;
    }
    const accessToken = crypto.randomBytes(24).toString('base64');
    const refreshToken = crypto.randomBytes(24).toString('base64');
    this.ssoAccessTokens.add(accessToken);
    if (grant !== undefined && Array.isArray(grant.scopes)) this.ssoTokenScopes.set(accessToken, grant.scopes);
    if (grant !== undefined) {
      this.ssoGrants.delete(request.refreshToken);
      this.ssoGrants.set(refreshToken, grant);
    } else {
      this.ssoGrants.set(refreshToken, { clientId: request.clientId, clientSecret: request.clientSecret || '' });
    }
    send(200, { accessToken, tokenType: 'Bearer', expiresIn: this.ssoTokenLifetimeSeconds, refreshToken });
  }

  static claims(method, target) {
    const path = pathOf(target);
    return (method === 'PUT' && path === TOKEN_PATH) ||
      (method === 'GET' && (path === CONTAINER_PATH || path === FEDERATION_PATH ||
        path.startsWith('/latest/meta-data/')));
  }

  handle(req, res, target) {
    const send = (status, text, type = 'text/plain') => {
      res.writeHead(status, { 'content-type': type, 'content-length': Buffer.byteLength(text) });
      res.end(text);
    };
    const path = pathOf(target);
    if (req.method === 'PUT') {
      const token = crypto.randomBytes(24).toString('base64');
      this.metadataTokens.add(token);
      send(200, token);
      return;
    }
    if (path === FEDERATION_PATH) {
      const bearer = req.headers[SSO_BEARER_HEADER];
      const query = new URLSearchParams(target.indexOf('?') < 0 ? '' : target.slice(target.indexOf('?') + 1));
      if (typeof bearer !== 'string' || !this.ssoAccessTokens.has(bearer)) {
        send(401, JSON.stringify({ message: 'Session token not found or invalid' }), 'application/json');
        return;
      }
      if (!query.get('account_id') || !query.get('role_name')) {
        send(400, JSON.stringify({ message: 'account_id and role_name are required' }), 'application/json');
        return;
      }
      const s = issued.issue(this.lifetimeSeconds);
      send(200, JSON.stringify({ roleCredentials: {
        accessKeyId: s.accessKeyId, secretAccessKey: s.secret, sessionToken: s.token, expiration: s.expiresMs,
        accountId: query.get('account_id'),
      } }), 'application/json');
      return;
    }
    if (path === CONTAINER_PATH) {
      if (!sameText(req.headers.authorization || '', this.containerToken)) {
        send(401, 'Unauthorized');
        return;
      }
      const s = issued.issue(this.lifetimeSeconds);
      send(200, JSON.stringify({
        AccessKeyId: s.accessKeyId, SecretAccessKey: s.secret, Token: s.token, AccountId: this.accountId,
        Expiration: new Date(s.expiresMs).toISOString().replace(/\.\d{3}Z$/, 'Z'),
      }), 'application/json');
      return;
    }
    const token = req.headers[TOKEN_HEADER];
    if (typeof token !== 'string' || !this.metadataTokens.has(token)) {
      send(401, 'Unauthorized');
      return;
    }
    if (path === ZONE_PATH) {
      send(200, 'us-east-1a');
    } else if (path === ROLES_PATH || path === ROLES_PATH + '/') {
      send(200, this.role);
    } else if (path === `${ROLES_PATH}/${this.role}`) {
      const s = issued.issue(this.lifetimeSeconds);
      send(200, JSON.stringify({
        Code: 'Success', AccessKeyId: s.accessKeyId, SecretAccessKey: s.secret, Token: s.token,
        Expiration: new Date(s.expiresMs).toISOString().replace(/\.\d{3}Z$/, 'Z'),
      }), 'application/json');
    } else {
      send(404, 'Not Found');
    }
  }
}

module.exports = { InstanceCredentialsService };
