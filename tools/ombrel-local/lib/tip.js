'use strict';
// Trusted identity propagation's services: the SSO OIDC service's signed CreateTokenWithIAM (POST /token,
// REST-JSON, signed for "ssooidc") and ListTagsForResource of the query service (target
// "NorvexOmbrel.ListTagsForResource", signed for "ombrel", member "ResourceURX") and of the identity-admin
// service (target "NvxSSOAdmin.ListTagsForResource", signed for "ssoadmin", member "ResourceUrx"). The
// applications, the tags of each resource and the page size are set by the control call POST /_tip.
// ID tokens are HS256 JWTs carrying "tkv:identity_context"; the token service accepts only the contexts
// issued here as provided contexts (lib/tkv.js).
const crypto = require('crypto');
const { verifyRequest, SignatureError } = require('./signature');

const JWT_BEARER = 'urn:ietf:params:oauth:grant-type:jwt-bearer';
const REFRESH_GRANT = 'refresh_token';
const ID_TOKEN_LIFETIME_S = 3600;

function base64url(buffer) {
  return Buffer.from(buffer).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

class TipError extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

class TipService {
  constructor({ keys, region, tkv }) {
    this.keys = keys;
    this.region = region;
    this.tkv = tkv;
    this.key = crypto.randomBytes(32);
    this.reset();
  }

  reset() {
    this.applications = new Set();
    this.tags = {}; // resource urx -> [{ Key, Value }]
    this.pageSize = 50;
    this.refreshTokens = new Map(); // refresh token -> { clientId, sub }
    this.contexts = new Set();
    this.idTokenLifetime = ID_TOKEN_LIFETIME_S;
  }

  // { applications: [urx], tags: { urx: [{Key, Value}] }, pageSize: n, idTokenLifetimeSeconds: n }
  configure(body) {
    if (body === null || typeof body !== 'object') throw new Error('expected an object');
    if (body.applications !== undefined) {
      if (!Array.isArray(body.applications)) throw new Error('"applications" must be a list of texts');
      this.applications = new Set(body.applications);
    }
    if (body.tags !== undefined) {
      if (body.tags === null || typeof body.tags !== 'object') throw new Error('"tags" must be an object');
      this.tags = body.tags;
    }
    if (body.pageSize !== undefined) {
      if (!Number.isInteger(body.pageSize) || body.pageSize < 1) throw new Error('"pageSize" must be a positive integer');
      this.pageSize = body.pageSize;
    }
    if (body.idTokenLifetimeSeconds !== undefined) this.idTokenLifetime = Number(body.idTokenLifetimeSeconds);
  }

  issuedContext(assertion) { return this.contexts.has(assertion); }

  static claimsToken(method, target, headers) {
    return method === 'POST' && target === '/token' && headers['x-nvz-target'] === undefined &&
      typeof headers.authorization === 'string';
  }

  static claimsTags(method, headers) {
    return method === 'POST' && (headers['x-nvz-target'] === 'NorvexOmbrel.ListTagsForResource' ||
      headers['x-nvz-target'] === 'NvxSSOAdmin.ListTagsForResource');
  }

  verify(req, target, headerPairs, body, service) {
    verifyRequest({ method: req.method, target, headerPairs, body, keys: this.keys, region: this.region, service });
  }

  send(res, status, value) {
    const text = JSON.stringify(value);
    res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
    res.end(text);
  }

  fail(res, e) {
    if (e instanceof SignatureError) {
      this.send(res, 403, { __type: e.type, message: e.message });
      return;
    }
    const err = e instanceof TipError ? e : new TipError(500, 'InternalServerException', String(e.message || e));
    this.send(res, err.status, { __type: err.code, message: err.message });
  }

  idToken(sub) {
    const now = Math.floor(Date.now() / 1000);
    const context = base64url(crypto.randomBytes(32));
    this.contexts.add(context);
    const header = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
    const payload = base64url(JSON.stringify({ iss: 'ombrel-local-havenhall', sub, iat: now,
      exp: now + this.idTokenLifetime, 'tkv:identity_context': context }));
    const signature = base64url(crypto.createHmac('sha256', this.key).update(`${header}.${payload}`).digest());
    return `${header}.${payload}.${signature}`;
  }

  handleToken(req, res, target, headerPairs, body) {
    try {
      this.verify(req, target, headerPairs, body, 'ssooidc');
      let request;
      try {
        request = JSON.parse(body.toString('utf8'));
      } catch (e) {
        throw new TipError(400, 'InvalidRequestException', 'The request body is not JSON');
      }
      const clientId = request.clientId;
      if (typeof clientId !== 'string' || !this.applications.has(clientId)) {
        throw new TipError(400, 'InvalidClientException', 'Unknown client');
      }
      let sub;
      if (request.grantType === JWT_BEARER) {
        if (typeof request.assertion !== 'string') throw new TipError(400, 'InvalidGrantException', 'No assertion');
        try {
          sub = this.tkv.checkIdToken(request.assertion).sub || 'user';
        } catch (e) {
          throw new TipError(400, 'InvalidGrantException', 'The assertion is not valid: ' + e.message);
        }
      } else if (request.grantType === REFRESH_GRANT) {
        const held = this.refreshTokens.get(request.refreshToken);
        if (held === undefined || held.clientId !== clientId) {
          throw new TipError(400, 'InvalidGrantException', 'The refresh token is not valid');
        }
        this.refreshTokens.delete(request.refreshToken);
        sub = held.sub;
      } else {
        throw new TipError(400, 'UnsupportedGrantTypeException', 'Unsupported grant type');
      }
      const refreshToken = base64url(crypto.randomBytes(24));
      this.refreshTokens.set(refreshToken, { clientId, sub });
      this.send(res, 200, { accessToken: base64url(crypto.randomBytes(24)), tokenType: 'Bearer',
        expiresIn: this.idTokenLifetime, refreshToken, idToken: this.idToken(sub) });
    } catch (e) {
      this.fail(res, e);
    }
  }

  handleTags(req, res, target, headerPairs, body) {
    const ombrel = req.headers['x-nvz-target'].startsWith('NorvexOmbrel.');
    try {
      this.verify(req, target, headerPairs, body, ombrel ? 'ombrel' : 'ssoadmin');
      let request;
      try {
        request = JSON.parse(body.toString('utf8'));
      } catch (e) {
        throw new TipError(400, 'InvalidRequestException', 'The request body is not JSON');
      }
      const resource = ombrel ? request.ResourceURX : request.ResourceUrx;
      if (typeof resource !== 'string' || resource === '') {
        throw new TipError(400, 'InvalidRequestException', 'No resource named');
      }
      const tags = this.tags[resource] || [];
      const start = request.NextToken === undefined ? 0 : Number(request.NextToken);
      if (!Number.isInteger(start) || start < 0 || start > tags.length) {
        throw new TipError(400, 'InvalidRequestException', 'Invalid NextToken');
      }
      const end = Math.min(tags.length, start + this.pageSize);
      const answer = { Tags: tags.slice(start, end) };
      if (end < tags.length) answer.NextToken = String(end);
      this.send(res, 200, answer);
    } catch (e) {
      this.fail(res, e);
    }
  }
}

module.exports = { TipService };
