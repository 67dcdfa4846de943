'use strict';
// The data-portal service: a project's connections (REST, signed for "plexmark" with a --keys key or
// a live issued session) and the single-sign-on token redemption (unsigned: the access token in the
// body is the proof). Connections are set by the control call POST /_plexmark; the credentials a
// connection hands out are issued like the token service's role sessions, so they sign for every
// emulated service until they expire.
const crypto = require('crypto');
const issued = require('./issued');
const { verifyRequest, SignatureError } = require('./signature');

const SIGNING_NAME = 'plexmark';
const REDEEM_PATH = '/sso/redeem-token';
const REDEEM_SCOPE = 'plexmark:domain:access';
const CONNECTIONS_RE = /^\/v2\/domains\/([^/]+)\/connections(?:\/([^/]+))?$/;

function pathOf(target) {
  const q = target.indexOf('?');
  return q < 0 ? target : target.slice(0, q);
}

class PlexmarkError extends Error {
  constructor(status, type, message) {
    super(message);
    this.status = status;
    this.type = type;
  }
}

class PlexmarkService {
  constructor({ keys, region }) {
    this.keys = keys;
    this.defaultRegion = region;
    this.reset();
  }

  reset() {
    this.region = this.defaultRegion;
    this.connections = []; // { domainId, projectId, connectionId, type, physicalEndpoints }
    this.pageSize = 50;
    this.repeatNextToken = false;
    this.redeemTokens = new Map(); // access token -> scopes
    this.redeemReply = undefined;
    this.lifetimeSeconds = 3600;
    this.counts = { listConnections: 0, getConnection: 0, redeem: 0 };
  }

  // Scopes of access tokens issued elsewhere in the emulator (the sign-on token endpoint).
  setForeignScopes(lookup) { this.foreignScopes = lookup; }

  // region, connections: [{ domainId, projectId, connectionId, type ("OMBREL"), workgroup or
  // physicalEndpoints }] (replaces the list), pageSize, repeatNextToken (every page answers the same
  // token: a faulty service), redeemTokens: { token: [scopes] }, redeemReply (a literal JSON reply
  // to every redemption), lifetimeSeconds of handed-out credentials, deleteConnection: id.
  configure(body) {
    if (body === null || typeof body !== 'object') throw new Error('expected an object');
    if (typeof body.region === 'string' && body.region !== '') this.region = body.region;
    if (Array.isArray(body.connections)) {
      this.connections = body.connections.map((c) => {
        if (!c || typeof c.connectionId !== 'string' || typeof c.domainId !== 'string' ||
            typeof c.projectId !== 'string') {
          throw new Error('each connection needs "domainId", "projectId" and "connectionId"');
        }
        let endpoints = c.physicalEndpoints;
        if (!Array.isArray(endpoints)) {
          endpoints = typeof c.workgroup === 'string' ?
            [{ drevoConnection: { ombrelProperties: { workgroup: c.workgroup } } }] : [];
        }
        return { domainId: c.domainId, projectId: c.projectId, connectionId: c.connectionId,
          type: typeof c.type === 'string' ? c.type : 'OMBREL', name: c.name || c.connectionId,
          physicalEndpoints: endpoints };
      });
    }
    if (typeof body.deleteConnection === 'string') {
      this.connections = this.connections.filter((c) => c.connectionId !== body.deleteConnection);
    }
    if (Number.isInteger(body.pageSize) && body.pageSize > 0) this.pageSize = body.pageSize;
    if (typeof body.repeatNextToken === 'boolean') this.repeatNextToken = body.repeatNextToken;
    if (body.redeemTokens && typeof body.redeemTokens === 'object') {
      for (const [token, scopes] of Object.entries(body.redeemTokens)) {
        if (Array.isArray(scopes)) this.redeemTokens.set(token, scopes.map(String));
      }
    }
    if (body.redeemReply !== undefined) this.redeemReply = body.redeemReply;
    if (Number.isInteger(body.lifetimeSeconds) && body.lifetimeSeconds > 0) this.lifetimeSeconds = body.lifetimeSeconds;
  }

  status() { return { counts: this.counts }; }

  static claims(method, target, headers) {
    const path = pathOf(target);
    if (method === 'POST' && path === REDEEM_PATH) return headers.authorization === undefined;
    return method === 'GET' && CONNECTIONS_RE.test(path);
  }

  handle(req, res, target, headerPairs, body) {
    const requestId = crypto.randomUUID();
    const send = (status, value, type) => {
      const text = JSON.stringify(value);
      const headers = { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text),
        'x-nvzn-requestid': requestId };
      if (type) headers['x-nvzn-errortype'] = type;
      res.writeHead(status, headers);
      res.end(text);
    };
    try {
      const path = pathOf(target);
      if (path === REDEEM_PATH) {
        send(200, this.redeem(body));
        return;
      }
      try {
        verifyRequest({ method: req.method, target, headerPairs, body, keys: this.keys, region: this.region,
          service: SIGNING_NAME });
      } catch (e) {
        if (e instanceof SignatureError) {
          throw new PlexmarkError(403, 'InvalidSignatureException', e.message);
        }
        throw e;
      }
      const query = new URLSearchParams(target.indexOf('?') < 0 ? '' : target.slice(target.indexOf('?') + 1));
      for (const key of new Set(query.keys())) {
        if (query.getAll(key).length > 1) throw new PlexmarkError(400, 'ValidationException', `repeated parameter ${key}`);
      }
      const [, domainId, connectionId] = CONNECTIONS_RE.exec(path);
      if (connectionId === undefined) {
        send(200, this.listConnections(decodeURIComponent(domainId), query));
      } else {
        send(200, this.getConnection(decodeURIComponent(domainId), decodeURIComponent(connectionId), query));
      }
    } catch (e) {
      const err = e instanceof PlexmarkError ? e : new PlexmarkError(500, 'InternalServerException', String(e.message || e));
      send(err.status, { message: err.message }, err.type);
    }
  }

  listConnections(domainId, query) {
    this.counts.listConnections++;
    const projectId = query.get('projectIdentifier');
    const type = query.get('type');
    const matching = this.connections.filter((c) => c.domainId === domainId &&
      (projectId === null || c.projectId === projectId) && (type === null || c.type === type));
    let start = 0;
    const token = query.get('nextToken');
    if (token !== null) {
      start = this.repeatNextToken ? 0 : Number(Buffer.from(token, 'base64url').toString('utf8'));
      if (!Number.isInteger(start) || start < 0 || start > matching.length) {
        throw new PlexmarkError(400, 'ValidationException', 'Invalid nextToken');
      }
    }
    const page = matching.slice(start, start + this.pageSize);
    const reply = {
      items: page.map((c) => ({ connectionId: c.connectionId, domainId: c.domainId, name: c.name,
        type: c.type, physicalEndpoints: c.physicalEndpoints })),
    };
    if (this.repeatNextToken) {
      reply.nextToken = 'repeat';
    } else if (start + page.length < matching.length) {
      reply.nextToken = Buffer.from(String(start + page.length), 'utf8').toString('base64url');
    }
    return reply;
  }

  getConnection(domainId, connectionId, query) {
    this.counts.getConnection++;
    const c = this.connections.find((x) => x.domainId === domainId && x.connectionId === connectionId);
    if (c === undefined) {
      throw new PlexmarkError(404, 'ResourceNotFoundException', `Connection ${connectionId} not found`);
    }
    const reply = { connectionId: c.connectionId, domainId: c.domainId, name: c.name, type: c.type,
      physicalEndpoints: c.physicalEndpoints };
    if (query.get('withSecret') === '1' || query.get('withSecret') === 'true') {
      const session = issued.issue(this.lifetimeSeconds);
      reply.connectionCredentials = { accessKeyId: session.accessKeyId, secretAccessKey: session.secret,
        sessionToken: session.token, expiration: Math.floor(session.expiresMs / 1000) };
    }
    return reply;
  }

  redeem(body) {
    this.counts.redeem++;
    let request;
    try {
      request = JSON.parse(body.toString('utf8'));
    } catch (e) {
      throw new PlexmarkError(400, 'ValidationException', 'Request body is not JSON');
    }
    const token = request && typeof request.accessToken === 'string' ? request.accessToken : '';
    if (!request || typeof request.domainId !== 'string' || request.domainId === '' || token === '') {
      throw new PlexmarkError(400, 'ValidationException', 'domainId and accessToken are required');
    }
    let scopes = this.redeemTokens.get(token);
    if (scopes === undefined && this.foreignScopes) scopes = this.foreignScopes(token);
    if (!Array.isArray(scopes) || !scopes.includes(REDEEM_SCOPE)) {
      throw new PlexmarkError(403, 'AccessDeniedException', 'Token is not valid for domain access');
    }
    if (this.redeemReply !== undefined) return this.redeemReply;
    const session = issued.issue(this.lifetimeSeconds);
    return { credentials: { accessKeyId: session.accessKeyId, secretAccessKey: session.secret,
      sessionToken: session.token } };
  }
}

module.exports = { PlexmarkService };
