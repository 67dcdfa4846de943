'use strict';
// Identity providers that issue SAML responses for the token service's role exchange: an Okta organisation
// (sign-in, second factors, enrolment, the application page), an Azure AD tenant's password grant, an ADFS
// sign-on form, a Ping start page and a browser sign-in page (GET /saml/login: a form posting the line-broken
// SAMLResponse and the given RelayState to "acs"). Users, lifetime, audience, "acs" and "browserUser" (whose
// assertion /saml/login issues; else the first user) are set by the control call POST /_idp:
//   { users: { <name>: { password, roles: ["role,principal"], mfa: { kind: "push"|"sms"|"okta_totp"|
//     "google_totp", code, waiting, result, enroll }, audience } }, lifetimeSeconds, audience }
// Every assertion carries the audience, NotOnOrAfter (now + lifetime) and the role attribute.
const crypto = require('crypto');

const SAML_ATTR_ROLE = 'https://nvx.norvex.com/SAML/Attributes/Role';

function xmlEscape(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}
function htmlAttr(text) { return xmlEscape(text); }
const token = () => crypto.randomBytes(18).toString('base64url');

class IdentityProviders {
  constructor() { this.reset(); }

  reset() {
    this.users = new Map();
    this.lifetimeSeconds = 3600;
    this.audience = null;
    this.transactions = new Map(); // state token -> { user, factor, polls }
    this.oneTimeTokens = new Map(); // session token -> user
    this.acs = null; // where /saml/login's page posts its response
    this.browserUser = null; // whose assertion /saml/login issues; else the first user
    this.azureCodes = new Map(); // authorization code -> { clientId, redirectUri, challenge, user }
  }

  browserUserName() {
    const name = this.browserUser !== null ? this.browserUser : this.users.keys().next().value;
    return name !== undefined && this.users.has(name) ? name : null;
  }

  configure(body) {
    if (body === null || typeof body !== 'object') throw new Error('expected {"users": {...}}');
    if (body.users) {
      for (const [name, user] of Object.entries(body.users)) this.users.set(name, user);
    }
    if (body.lifetimeSeconds !== undefined) this.lifetimeSeconds = Number(body.lifetimeSeconds);
    if (body.audience !== undefined) this.audience = body.audience;
    if (body.acs !== undefined) this.acs = body.acs;
    if (body.browserUser !== undefined) this.browserUser = body.browserUser;
  }

  // The browser sign-in page: a form that posts the response, broken into
  // lines of 76 characters by CRLF as identity providers send it, with the
  // RelayState it was given, to the configured assertion consumer.
  browserSamlPage(relayState) {
    const name = this.browserUserName();
    if (name === null || !this.acs) return null;
    const wrapped = this.responseBase64(name).replace(/(.{76})(?=.)/g, '$1\r\n');
    return `<html><body onload="document.forms[0].submit()"><form method="post" action="${htmlAttr(this.acs)}">` +
      `<input type="hidden" name="SAMLResponse" value="${htmlAttr(wrapped)}"/>` +
      `<input type="hidden" name="RelayState" value="${htmlAttr(relayState || '')}"/></form></body></html>`;
  }

  // The audience an exchanged assertion must name, or null.
  expectedAudience() { return this.audience; }

  assertionXml(name) {
    const user = this.users.get(name);
    const notOnOrAfter = new Date(Date.now() + this.lifetimeSeconds * 1000).toISOString();
    // A user's own audience stands for an assertion meant for another service.
    const audience = user.audience || (this.audience === null ? 'urn:norvex:webservices' : this.audience);
    const values = (user.roles || []).map((r) => `<saml2:AttributeValue>${xmlEscape(r)}</saml2:AttributeValue>`).join('');
    return '<saml2:Assertion xmlns:saml2="urn:oasis:names:tc:SAML:2.0:assertion" ID="_' + token() + '" Version="2.0">' +
      `<saml2:Subject><saml2:NameID>${xmlEscape(name)}</saml2:NameID></saml2:Subject>` +
      `<saml2:Conditions NotOnOrAfter="${notOnOrAfter}"><saml2:AudienceRestriction><saml2:Audience>` +
      `${xmlEscape(audience)}</saml2:Audience></saml2:AudienceRestriction></saml2:Conditions>` +
      `<saml2:AttributeStatement><saml2:Attribute Name="${SAML_ATTR_ROLE}">${values}</saml2:Attribute>` +
      '</saml2:AttributeStatement></saml2:Assertion>';
  }

  responseBase64(name) {
    return Buffer.from('<saml2p:Response xmlns:saml2p="urn:oasis:names:tc:SAML:2.0:protocol"><saml2p:Status>' +
      '<saml2p:StatusCode Value="urn:oasis:names:tc:SAML:2.0:status:Success"/></saml2p:Status>' +
      this.assertionXml(name) + '</saml2p:Response>').toString('base64');
  }

  samlPage(name, escapeForOkta) {
    let value = this.responseBase64(name);
    if (escapeForOkta) value = value.replace(/\+/g, '&#x2b;').replace(/=/g, '&#x3d;');
    return '<html><body onload="document.forms[0].submit()"><form method="post" action="https://signin.nvx.invalid/saml">' +
      `<input type="hidden" name="SAMLResponse" value="${value}"/></form></body></html>`;
  }

  checkPassword(name, password) {
    const user = this.users.get(name);
    return user !== undefined && user.password === password;
  }

  static claims(method, path) {
    return (method === 'POST' && (path === '/api/v1/authn' || path.startsWith('/api/v1/authn/factors'))) ||
      (method === 'GET' && path.startsWith('/home/')) ||
      (method === 'POST' && /^\/[^/]+\/oauth2\/token$/.test(path)) ||
      (method === 'GET' && /^\/[^/]+\/oauth2\/authorize$/.test(path)) ||
      path === '/adfs/ls/IdpInitiatedSignOn.aspx' || (method === 'POST' && path === '/adfs/ls/') ||
      path === '/idp/startSSO.ping' || (method === 'GET' && path === '/saml/login');
  }

  handle(req, res, target, body) {
    const q = target.indexOf('?');
    const path = q >= 0 ? target.slice(0, q) : target;
    const query = new URLSearchParams(q >= 0 ? target.slice(q + 1) : '');
    const send = (status, type, text) => {
      res.writeHead(status, { 'content-type': type, 'content-length': Buffer.byteLength(text) });
      res.end(text);
    };
    const json = (status, value) => send(status, 'application/json', JSON.stringify(value));
    const html = (text) => send(200, 'text/html; charset=utf-8', text);
    const host = req.headers[':authority'] || req.headers.host;
    try {
      if (path === '/api/v1/authn') return this.oktaAuthn(JSON.parse(body.toString('utf8')), host, json);
      if (path.startsWith('/api/v1/authn/factors')) return this.oktaFactor(path, JSON.parse(body.toString('utf8')), host, json);
      if (path === '/saml/login') {
        const page = this.browserSamlPage(query.get('RelayState'));
        if (page === null) return send(404, 'text/html', '<html>No browser sign-in configured</html>');
        return html(page);
      }
      if (path.startsWith('/home/')) {
        const user = this.oneTimeTokens.get(query.get('onetimetoken'));
        if (user === undefined) return send(403, 'text/html', '<html>Session expired</html>');
        this.oneTimeTokens.delete(query.get('onetimetoken'));
        return html(this.samlPage(user, true));
      }
      if (path.endsWith('/oauth2/authorize')) {
        // The browser user signs in at once; the page posts code and state
        // back to the loopback redirect URI (response_mode=form_post).
        const name = this.browserUserName();
        const redirect = query.get('redirect_uri') || '';
        if (name === null || query.get('response_type') !== 'code' || !query.get('client_id') ||
            query.get('code_challenge_method') !== 'S256' || !query.get('code_challenge') ||
            !/^http:\/\/(localhost|127\.0\.0\.1):\d+\//.test(redirect)) {
          return send(400, 'text/html', '<html>AADSTS900144: invalid authorization request</html>');
        }
        const code = token();
        this.azureCodes.set(code, { clientId: query.get('client_id'), redirectUri: redirect,
          challenge: query.get('code_challenge'), user: name });
        return html(`<html><body onload="document.forms[0].submit()"><form method="post" action="${htmlAttr(redirect)}">` +
          `<input type="hidden" name="code" value="${htmlAttr(code)}"/>` +
          `<input type="hidden" name="state" value="${htmlAttr(query.get('state') || '')}"/></form></body></html>`);
      }
      if (path.endsWith('/oauth2/token') && new URLSearchParams(body.toString('utf8')).get('grant_type') === 'authorization_code') {
        const form = new URLSearchParams(body.toString('utf8'));
        const entry = this.azureCodes.get(form.get('code') || '');
        this.azureCodes.delete(form.get('code') || '');
        const verifier = form.get('code_verifier') || '';
        const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
        if (entry === undefined || entry.clientId !== form.get('client_id') || entry.redirectUri !== form.get('redirect_uri') ||
            entry.challenge !== challenge) {
          return json(400, { error: 'invalid_grant', error_description: 'AADSTS70008: invalid authorization code' });
        }
        return json(200, { token_type: 'Bearer', access_token: Buffer.from(this.assertionXml(entry.user)).toString('base64url') });
      }
      if (path.endsWith('/oauth2/token')) {
        const form = new URLSearchParams(body.toString('utf8'));
        if (form.get('grant_type') !== 'password' || !this.checkPassword(form.get('username'), form.get('password'))) {
          return json(401, { error: 'invalid_grant', error_description: 'AADSTS50126: invalid username or password' });
        }
        return json(200, { token_type: 'Bearer', access_token: Buffer.from(this.assertionXml(form.get('username'))).toString('base64url') });
      }
      if (path === '/adfs/ls/IdpInitiatedSignOn.aspx' || path === '/adfs/ls/') {
        const form = '<html><form method="post" id="loginForm" autocomplete="off" action="/adfs/ls/?SAMLRequest=' +
          `${token()}&amp;client-request-id=${crypto.randomUUID()}"><input id="userNameInput" name="UserName" type="email"/>` +
          '<input id="passwordInput" name="Password" type="password"/></form></html>';
        if (req.method === 'GET') return html(form);
        const fields = new URLSearchParams(body.toString('utf8'));
        return html(this.checkPassword(fields.get('username'), fields.get('password'))
          ? this.samlPage(fields.get('username'), false) : form);
      }
      if (path === '/idp/startSSO.ping') {
        const form = '<html><form method="POST" action="/idp/' + token() + '/resumeSAML20/idp/startSSO.ping">' +
          '<input type="text" name="pf.username" id="username" value=""/>' +
          '<input type="password" name="pf.pass" id="password"/>' +
          '<input type="hidden" name="pf.adapterId" value="corpHtmlForm"/><input type="submit" value="Sign On"/></form></html>';
        if (req.method === 'GET') return html(form);
        const fields = new URLSearchParams(body.toString('utf8'));
        const ok = fields.get('pf.adapterId') === 'corpHtmlForm' && this.checkPassword(fields.get('pf.username'), fields.get('pf.pass'));
        return html(ok ? this.samlPage(fields.get('pf.username'), false) : form);
      }
      return send(404, 'text/plain', 'no such page\n');
    } catch (e) {
      return json(400, { errorCode: 'E0000003', errorSummary: String(e.message || e) });
    }
  }

  success(user, json) {
    const session = token();
    this.oneTimeTokens.set(session, user);
    return json(200, { status: 'SUCCESS', sessionToken: session });
  }

  factorOf(user) {
    const kinds = { push: ['push', 'OKTA'], sms: ['sms', 'OKTA'], okta_totp: ['token:software:totp', 'OKTA'],
      google_totp: ['token:software:totp', 'GOOGLE'] };
    return kinds[user.mfa.kind];
  }

  oktaAuthn(body, host, json) {
    if (!this.checkPassword(body.username, body.password)) {
      return json(401, { errorCode: 'E0000004', errorSummary: 'Authentication failed' });
    }
    const user = this.users.get(body.username);
    if (!user.mfa) return this.success(body.username, json);
    const stateToken = token();
    const [factorType, provider] = this.factorOf(user);
    const id = 'f' + crypto.randomBytes(6).toString('hex');
    this.transactions.set(stateToken, { user: body.username, id, polls: 0, challenged: false });
    if (user.mfa.enroll) return json(200, { status: 'MFA_ENROLL', stateToken, _embedded: { factors: [] } });
    return json(200, {
      status: 'MFA_REQUIRED', stateToken,
      _embedded: { factors: [{ id, factorType, provider,
        _links: { verify: { href: `https://${host}/api/v1/authn/factors/${id}/verify` } } }] },
    });
  }

  oktaFactor(path, body, host, json) {
    const tx = this.transactions.get(body.stateToken);
    if (tx === undefined) return json(403, { errorCode: 'E0000011', errorSummary: 'Invalid token provided' });
    const user = this.users.get(tx.user);
    const mfa = user.mfa;
    if (path === '/api/v1/authn/factors') {
      const [factorType] = this.factorOf(user);
      return json(200, {
        status: 'MFA_ENROLL_ACTIVATE', stateToken: body.stateToken,
        _embedded: { factor: { id: tx.id, factorType,
          _embedded: { activation: { _links: { qrcode: { href: `https://${host}/qr/${tx.id}` } } } } } },
        _links: { next: { href: `https://${host}/api/v1/authn/factors/${tx.id}/lifecycle/activate` } },
      });
    }
    if (mfa.kind === 'push') {
      tx.polls += 1;
      if (tx.polls <= Number(mfa.waiting || 0) || mfa.result === 'WAITING') {
        return json(200, { status: 'MFA_CHALLENGE', factorResult: 'WAITING' });
      }
      if ((mfa.result || 'SUCCESS') === 'SUCCESS') return this.success(tx.user, json);
      return json(200, { status: 'MFA_CHALLENGE', factorResult: mfa.result });
    }
    if (body.passCode === undefined) {
      if (mfa.kind !== 'sms') return json(400, { errorCode: 'E0000001', errorSummary: 'passCode required' });
      tx.challenged = true;
      return json(200, { status: 'MFA_CHALLENGE', stateToken: body.stateToken });
    }
    if (mfa.kind === 'sms' && !tx.challenged && !path.endsWith('/lifecycle/activate')) {
      return json(200, { status: 'MFA_REQUIRED', stateToken: body.stateToken });
    }
    if (String(body.passCode) !== String(mfa.code)) {
      return json(200, { status: 'MFA_CHALLENGE', factorResult: 'PASSCODE_INVALID', stateToken: body.stateToken });
    }
    return this.success(tx.user, json);
  }
}

module.exports = { IdentityProviders };
