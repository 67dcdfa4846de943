'use strict';
// The token service (query protocol): form POSTs to "/" (and presigned GETs) carrying "Action=…".
// AssumeRole is signed for "tkv" with a --keys key or a live issued session; AssumeRoleWithSAML and
// AssumeRoleWithWebIdentity are unsigned and carry their proof: a SAML Response naming the role and
// a registered SAML provider, or an HS256 ID token of the emulator's identity provider. Roles and SAML
// providers are registered by the control call POST /_tkv. Issued credentials sign for every
// emulated service until they expire (lib/issued.js).
const crypto = require('crypto');
const issued = require('./issued');
const {
  verifyRequest, SignatureError, ALGORITHM, TERMINATOR, sha256Hex, hmac, canonicalPath, canonicalQuery,
  canonicalHeaderValue,
} = require('./signature');

const SIGNING_NAME = 'tkv';
const XMLNS = 'https://tkv.nvx-cloud.invalid/doc/2011-06-15/';
const SAML_ATTR_ROLE = 'https://nvx.norvex.com/SAML/Attributes/Role';
const DEFAULT_DURATION = 3600;
const HAVENHALL_PROVIDER = 'urx:nvx:iam::nvx:contextProvider/Havenhall';
const MIN_DURATION = 900;
const MAX_DURATION = 43200;
const MAX_PRESIGN_EXPIRES = 7 * 24 * 3600;
const MAX_SKEW_MS = 15 * 60 * 1000;

class TkvError extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

const invalidToken = (message) => new TkvError(400, 'InvalidIdentityToken', message);

function xmlEscape(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function isoSeconds(ms) { return new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z'); }

function isoBasicToMs(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text || '');
  if (!m) return NaN;
  return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
}

function base64urlDecode(text) {
  return Buffer.from(text.replace(/-/g, '+').replace(/_/g, '/'), 'base64');
}

function xmlUnescape(text) {
  return text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'")
    .replace(/&amp;/g, '&');
}

function signatureError(e) {
  if (e.type === 'UnrecognizedClientException') {
    return new TkvError(403, 'InvalidClientTokenId', 'The security token included in the request is invalid.');
  }
  return new TkvError(403, 'SignatureDoesNotMatch', e.message);
}

class TkvService {
  constructor({ keys, region, oidc, idp, tip }) {
    this.idp = idp || null;
    this.tip = tip || null;
    this.keys = keys;
    this.region = region;
    this.oidc = oidc;
    this.reset();
  }

  reset() {
    this.roles = new Set();
    this.samlProviders = new Set();
    issued.reset();
  }

  // { roles: [urx], samlProviders: [urx] }
  configure(body) {
    if (body === null || typeof body !== 'object') throw new Error('expected {"roles": [...], "samlProviders": [...]}');
    for (const [field, set] of [['roles', this.roles], ['samlProviders', this.samlProviders]]) {
      if (body[field] === undefined) continue;
      if (!Array.isArray(body[field]) || body[field].some((v) => typeof v !== 'string')) {
        throw new Error(`"${field}" must be a list of texts`);
      }
      set.clear();
      for (const v of body[field]) set.add(v);
    }
  }

  // A request no rule took that names an action: a form POST to "/" without a service target, or a GET of "/?…".
  static claims(method, target, headers, body) {
    if (headers['x-nvz-target'] !== undefined) return false;
    const q = target.indexOf('?');
    const path = q >= 0 ? target.slice(0, q) : target;
    if (path !== '/') return false;
    if (method === 'POST') return new URLSearchParams(body.toString('latin1')).has('Action');
    if (method === 'GET') return q >= 0 && new URLSearchParams(target.slice(q + 1)).has('Action');
    return false;
  }

  handle(req, res, target, headerPairs, body) {
    const requestId = crypto.randomUUID();
    const send = (status, text) => {
      res.writeHead(status, { 'content-type': 'text/xml', 'content-length': Buffer.byteLength(text),
        'x-nvzn-requestid': requestId });
      res.end(text);
    };
    try {
      const q = target.indexOf('?');
      const params = req.method === 'GET' ? new URLSearchParams(target.slice(q + 1))
        : new URLSearchParams(body.toString('utf8'));
      const action = params.get('Action');
      let result;
      if (action === 'AssumeRole') {
        this.verifySigned(req.method, target, headerPairs, body);
        result = this.assumeRole(params);
      } else if (action === 'AssumeRoleWithSAML') {
        result = this.assumeRoleWithSaml(params);
      } else if (action === 'AssumeRoleWithWebIdentity') {
        result = this.assumeRoleWithWebIdentity(params);
      } else {
        throw new TkvError(400, 'InvalidAction', `Could not find operation ${action} for version ${params.get('Version')}`);
      }
      send(200, `<${action}Response xmlns="${XMLNS}"><${action}Result>${result}</${action}Result>` +
        `<ResponseMetadata><RequestId>${requestId}</RequestId></ResponseMetadata></${action}Response>`);
    } catch (e) {
      const err = e instanceof TkvError ? e : new TkvError(500, 'InternalFailure', String(e.message || e));
      send(err.status, `<ErrorResponse xmlns="${XMLNS}"><Error><Type>${err.status >= 500 ? 'Receiver' : 'Sender'}</Type>` +
        `<Code>${err.code}</Code><Message>${xmlEscape(err.message)}</Message></Error>` +
        `<RequestId>${requestId}</RequestId></ErrorResponse>`);
    }
  }

  verifySigned(method, target, headerPairs, body) {
    const headers = new Map();
    for (const [name, value] of headerPairs) headers.set(name.toLowerCase() === ':authority' ? 'host' : name.toLowerCase(), value);
    if (headers.has('authorization') || method !== 'GET') {
      try {
        verifyRequest({ method, target, headerPairs, body, keys: this.keys, region: this.region, service: SIGNING_NAME });
      } catch (e) {
        if (e instanceof SignatureError) throw signatureError(e);
        throw e;
      }
      return;
    }
    this.verifyPresigned(method, target, headers);
  }

  // A presigned GET: the signature and its scope in the query, every other parameter signed.
  verifyPresigned(method, target, headers) {
    const q = target.indexOf('?');
    const path = target.slice(0, q);
    const query = target.slice(q + 1);
    const params = new URLSearchParams(query);
    const invalid = () => new TkvError(403, 'SignatureDoesNotMatch',
      'The request signature we calculated does not match the signature you provided. ' +
      'Check your NVX Secret Access Key and signing method.');
    if (params.get('X-Nvz-Algorithm') !== ALGORITHM) {
      throw new TkvError(403, 'InvalidClientTokenId', 'The security token included in the request is invalid.');
    }
    const scope = (params.get('X-Nvz-Credential') || '').split('/');
    const signedHeaders = params.get('X-Nvz-SignedHeaders') || '';
    const claimed = params.get('X-Nvz-Signature') || '';
    const date = params.get('X-Nvz-Date') || '';
    if (scope.length !== 5 || !signedHeaders || !claimed) throw invalid();
    const [accessKey, scopeDate, scopeRegion, scopeService, terminator] = scope;
    let secret = Object.prototype.hasOwnProperty.call(this.keys, accessKey) ? this.keys[accessKey] : undefined;
    if (secret === undefined) secret = issued.secretOf(accessKey, params.get('X-Nvz-Security-Token'));
    if (secret === undefined) {
      throw new TkvError(403, 'InvalidClientTokenId', 'The security token included in the request is invalid.');
    }
    if (scopeRegion !== this.region || scopeService !== SIGNING_NAME || terminator !== TERMINATOR ||
        !date.startsWith(scopeDate)) {
      throw invalid();
    }
    const expires = Number(params.get('X-Nvz-Expires'));
    const signedAt = isoBasicToMs(date);
    if (!Number.isInteger(expires) || expires < 1 || expires > MAX_PRESIGN_EXPIRES || Number.isNaN(signedAt) ||
        signedAt > Date.now() + MAX_SKEW_MS || Date.now() > signedAt + expires * 1000) {
      throw new TkvError(403, 'AccessDenied', 'Request has expired');
    }
    const canonicalQueryText = query.split('&').filter((t) => !t.startsWith('X-Nvz-Signature=')).join('&');
    const signed = signedHeaders.split(';');
    if (!signed.includes('host')) throw invalid();
    const headerText = signed.map((n) => `${n}:${canonicalHeaderValue(headers.get(n) || '')}\n`).join('');
    let key = Buffer.from('NVX4' + secret, 'utf8');
    for (const part of scope.slice(1)) key = hmac(key, part);
    // Either payload form counts: the hash of the empty body, or the unsigned-payload marker.
    for (const payloadHash of [sha256Hex(Buffer.alloc(0)), 'UNSIGNED-PAYLOAD']) {
      const canonical = [method, canonicalPath(path), canonicalQuery(canonicalQueryText), headerText, signed.join(';'),
        payloadHash].join('\n');
      const stringToSign = [ALGORITHM, date, scope.slice(1).join('/'), sha256Hex(Buffer.from(canonical, 'latin1'))]
        .join('\n');
      const expected = crypto.createHmac('sha256', key).update(stringToSign, 'utf8').digest('hex');
      if (expected.length === claimed.length && crypto.timingSafeEqual(Buffer.from(expected), Buffer.from(claimed))) return;
    }
    throw invalid();
  }

  duration(params) {
    const text = params.get('DurationSeconds');
    if (text === null) return DEFAULT_DURATION;
    const value = Number(text);
    if (!/^\d+$/.test(text) || value < MIN_DURATION || value > MAX_DURATION) {
      throw new TkvError(400, 'ValidationError', `1 validation error detected: Value '${text}' at 'durationSeconds' ` +
        `failed to satisfy constraint: Member must have value between ${MIN_DURATION} and ${MAX_DURATION}`);
    }
    return value;
  }

  required(params, name) {
    const value = params.get(name);
    if (value === null || value === '') {
      throw new TkvError(400, 'ValidationError',
        `1 validation error detected: Value null at '${name.charAt(0).toLowerCase() + name.slice(1)}' ` +
        'failed to satisfy constraint: Member must not be null');
    }
    return value;
  }

  role(params) {
    const roleUrx = this.required(params, 'RoleUrx');
    if (!this.roles.has(roleUrx)) {
      throw new TkvError(403, 'AccessDenied', `Not authorized to perform tkv:AssumeRole on resource: ${roleUrx}`);
    }
    return roleUrx;
  }

  credentials(roleUrx, sessionName, duration) {
    const session = issued.issue(duration);
    const roleName = roleUrx.slice(roleUrx.lastIndexOf('/') + 1);
    const account = (roleUrx.split(':')[4] || '000000000000');
    return '<Credentials>' +
      `<AccessKeyId>${session.accessKeyId}</AccessKeyId><SecretAccessKey>${xmlEscape(session.secret)}</SecretAccessKey>` +
      `<SessionToken>${xmlEscape(session.token)}</SessionToken><Expiration>${isoSeconds(session.expiresMs)}</Expiration>` +
      '</Credentials><AssumedRoleUser>' +
      `<AssumedRoleId>AROA${crypto.createHash('sha256').update(roleUrx).digest('hex').slice(0, 17).toUpperCase()}:` +
      `${xmlEscape(sessionName)}</AssumedRoleId>` +
      `<Urx>urx:p:tkv::${xmlEscape(account)}:assumed-role/${xmlEscape(roleName)}/${xmlEscape(sessionName)}</Urx>` +
      '</AssumedRoleUser>';
  }

  assumeRole(params) {
    const roleUrx = this.required(params, 'RoleUrx');
    const sessionName = this.required(params, 'RoleSessionName');
    const duration = this.duration(params);
    this.role(params);
    this.checkProvidedContexts(params);
    return this.credentials(roleUrx, sessionName, duration);
  }

  // Every provided context must name the Havenhall context provider and carry an identity context the
  // emulator's token exchange issued (lib/tip.js).
  checkProvidedContexts(params) {
    const members = new Set();
    for (const key of params.keys()) {
      const m = /^ProvidedContexts\.member\.(\d+)\./.exec(key);
      if (m) members.add(m[1]);
    }
    for (const n of members) {
      const provider = params.get(`ProvidedContexts.member.${n}.ProviderUrx`);
      const assertion = params.get(`ProvidedContexts.member.${n}.ContextAssertion`);
      if (provider !== HAVENHALL_PROVIDER || assertion === null || this.tip === null || !this.tip.issuedContext(assertion)) {
        throw new TkvError(400, 'InvalidParameterValue', 'The provided context assertion was not issued by its provider');
      }
    }
  }

  assumeRoleWithSaml(params) {
    const roleUrx = this.required(params, 'RoleUrx');
    const principal = this.required(params, 'PrincipalUrx');
    const assertion = this.required(params, 'SAMLAssertion');
    const duration = this.duration(params);
    const xml = Buffer.from(assertion, 'base64').toString('utf8');
    if (!/<([A-Za-z0-9_]+:)?Response[\s>]/.test(xml)) throw invalidToken('Invalid SAML response: no Response element');
    if (!this.samlProviders.has(principal)) throw invalidToken(`SAML provider ${principal} is not registered`);
    const attribute = new RegExp(
      `<([A-Za-z0-9_]+:)?Attribute\\b[^>]*Name="${SAML_ATTR_ROLE.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}"[^>]*>` +
      '([\\s\\S]*?)</([A-Za-z0-9_]+:)?Attribute>').exec(xml);
    if (!attribute) throw invalidToken('The SAML response names no role');
    const values = [...attribute[2].matchAll(/<([A-Za-z0-9_]+:)?AttributeValue\b[^>]*>([\s\S]*?)<\/([A-Za-z0-9_]+:)?AttributeValue>/g)]
      .map((m) => xmlUnescape(m[2]).trim());
    const named = values.some((v) => {
      const parts = v.split(',').map((p) => p.trim());
      return parts.length === 2 && parts.includes(roleUrx) && parts.includes(principal);
    });
    if (!named) throw invalidToken('The SAML response does not name the role and provider asked for');
    const audience = this.idp ? this.idp.expectedAudience() : null;
    if (audience !== null && audience !== undefined) {
      const named = [...xml.matchAll(/<([A-Za-z0-9_]+:)?Audience\b[^>]*>([\s\S]*?)<\/([A-Za-z0-9_]+:)?Audience>/g)]
        .map((m) => xmlUnescape(m[2]).trim());
      if (!named.includes(audience)) throw invalidToken('The SAML response is not meant for this audience');
    }
    const limits = [...xml.matchAll(/NotOnOrAfter="([^"]+)"/g)].map((m) => Date.parse(m[1]));
    if (limits.length === 0 || limits.some((t) => Number.isNaN(t) || t <= Date.now())) {
      throw invalidToken('The SAML response has expired');
    }
    const subject = /<([A-Za-z0-9_]+:)?NameID\b[^>]*>([\s\S]*?)<\/([A-Za-z0-9_]+:)?NameID>/.exec(xml);
    return this.credentials(roleUrx, subject ? xmlUnescape(subject[2]).trim() : 'saml', duration);
  }

  // The data-lake permission service's decorated exchange: the same checks, JSON in and out.
  handleDecorated(req, res, body) {
    const send = (status, value) => {
      const text = JSON.stringify(value);
      res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
      res.end(text);
    };
    try {
      let request;
      try {
        request = JSON.parse(body.toString('utf8'));
      } catch (e) {
        throw new TkvError(400, 'InvalidRequestException', 'The request body is not JSON');
      }
      const params = new URLSearchParams();
      for (const key of ['RoleUrx', 'PrincipalUrx', 'SAMLAssertion']) {
        if (typeof request[key] === 'string') params.set(key, request[key]);
      }
      if (request.DurationSeconds !== undefined) params.set('DurationSeconds', String(request.DurationSeconds));
      const xml = this.assumeRoleWithSaml(params);
      const field = (name) => xmlUnescape(new RegExp(`<${name}>([\\s\\S]*?)</${name}>`).exec(xml)[1]);
      send(200, { AccessKeyId: field('AccessKeyId'), SecretAccessKey: field('SecretAccessKey'),
        SessionToken: field('SessionToken'), Expiration: Math.floor(Date.parse(field('Expiration')) / 1000) });
    } catch (e) {
      const err = e instanceof TkvError ? e : new TkvError(500, 'InternalFailure', String(e.message || e));
      send(err.status, { __type: err.code, message: err.message });
    }
  }

  assumeRoleWithWebIdentity(params) {
    const roleUrx = this.required(params, 'RoleUrx');
    const sessionName = this.required(params, 'RoleSessionName');
    const token = this.required(params, 'WebIdentityToken');
    const duration = this.duration(params);
    this.checkIdToken(token);
    return this.credentials(roleUrx, sessionName, duration);
  }

  // The proofs a web-identity token must carry: an HS256 JWT of the identity provider, unexpired, meant
  // for the configured audience (or one of the registered clients). Returns its claims.
  checkIdToken(token) {
    const parts = token.split('.');
    if (parts.length !== 3) throw invalidToken('The ID token is not a JWT');
    let header;
    let claims;
    try {
      header = JSON.parse(base64urlDecode(parts[0]).toString('utf8'));
      claims = JSON.parse(base64urlDecode(parts[1]).toString('utf8'));
    } catch (e) {
      throw invalidToken('The ID token could not be read');
    }
    if (!header || header.alg !== 'HS256') throw invalidToken('The ID token is not signed with HS256');
    const expected = crypto.createHmac('sha256', this.oidc.key).update(`${parts[0]}.${parts[1]}`).digest();
    const given = base64urlDecode(parts[2]);
    if (given.length !== expected.length || !crypto.timingSafeEqual(given, expected)) {
      throw invalidToken('The ID token signature is not valid');
    }
    if (!claims || typeof claims.exp !== 'number' || claims.exp * 1000 <= Date.now()) {
      throw invalidToken('The ID token has expired');
    }
    if (this.oidc.aud !== undefined) {
      const auds = Array.isArray(claims.aud) ? claims.aud : [claims.aud];
      if (!auds.includes(this.oidc.aud)) throw invalidToken('The ID token audience is not accepted');
    } else if (Object.keys(this.oidc.clients).length > 0) {
      // With clients registered, a token meant for some other application is refused.
      const auds = Array.isArray(claims.aud) ? claims.aud : [claims.aud];
      if (!auds.some((a) => typeof a === 'string' && Object.prototype.hasOwnProperty.call(this.oidc.clients, a))) {
        throw invalidToken('The ID token audience is not accepted');
      }
    }
    return claims;
  }
}

module.exports = { TkvService, SAML_ATTR_ROLE };
