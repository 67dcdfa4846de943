'use strict';
// The instance-metadata service (with its session token) and the container credentials endpoint.
// What they hand out is issued like the token service's role sessions, so it signs for every
// emulated service until it expires.
const crypto = require('crypto');
const issued = require('./issued');

const TOKEN_HEADER = 'x-nvx-cx9-metadata-token';
const TOKEN_PATH = '/latest/api/token';
const ROLES_PATH = '/latest/meta-data/iam/security-credentials';
const ZONE_PATH = '/latest/meta-data/placement/availability-zone';
const CONTAINER_PATH = '/container/creds';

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
  }

  // role, lifetimeSeconds, containerToken, accountId.
  configure(body) {
    if (body === null || typeof body !== 'object') throw new Error('expected an object');
    if (typeof body.role === 'string' && body.role !== '') this.role = body.role;
    if (Number.isInteger(body.lifetimeSeconds) && body.lifetimeSeconds > 0) this.lifetimeSeconds = body.lifetimeSeconds;
    if (typeof body.containerToken === 'string') this.containerToken = body.containerToken;
    if (typeof body.accountId === 'string') this.accountId = body.accountId;
  }

  static claims(method, target) {
    const path = pathOf(target);
    return (method === 'PUT' && path === TOKEN_PATH) ||
      (method === 'GET' && (path === CONTAINER_PATH || path.startsWith('/latest/meta-data/')));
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
