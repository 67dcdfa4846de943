'use strict';
// Test certificate authority and server certificate, made with the openssl command.
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// Writes ca.pem, ca.key, server.pem and server.key into dir; keys are readable by the owner only.
function makeTestCertificates(dir) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const oldMask = process.umask(0o077);
  try {
    openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=ombrel-local test CA',
      '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
    openssl(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost'], dir);
    fs.writeFileSync(path.join(dir, 'server.ext'),
      'basicConstraints=CA:FALSE\n' +
      'keyUsage=critical,digitalSignature,keyEncipherment\n' +
      'extendedKeyUsage=serverAuth\n' +
      'subjectAltName=IP:127.0.0.1,DNS:localhost\n');
    openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
      '-CAcreateserial', '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext'], dir);
  } finally {
    process.umask(oldMask);
  }
  for (const key of ['ca.key', 'server.key']) fs.chmodSync(path.join(dir, key), 0o600);
  return {
    caFile: path.join(dir, 'ca.pem'),
    key: fs.readFileSync(path.join(dir, 'server.key')),
    cert: fs.readFileSync(path.join(dir, 'server.pem')),
  };
}

const hostCertificates = new Map(); // host -> { key, cert }

// A server certificate for one host name, signed by the test CA in dir, made on first use. Host names
// are checked before they reach openssl or a file name.
function hostCertificate(dir, host) {
  const name = String(host).toLowerCase();
  if (!/^[a-z0-9]([a-z0-9.-]{0,251}[a-z0-9])?$/.test(name) || name.includes('..')) return null;
  const known = hostCertificates.get(name);
  if (known !== undefined) return known;
  const base = path.join(dir, `host-${name}`);
  const oldMask = process.umask(0o077);
  try {
    openssl(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', `${base}.key`, '-out', `${base}.csr`, '-subj', `/CN=${name}`], dir);
    fs.writeFileSync(`${base}.ext`,
      'basicConstraints=CA:FALSE\n' +
      'keyUsage=critical,digitalSignature,keyEncipherment\n' +
      'extendedKeyUsage=serverAuth\n' +
      `subjectAltName=${/^[0-9.]+$/.test(name) ? 'IP' : 'DNS'}:${name}\n`);
    openssl(['x509', '-req', '-in', `${base}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key',
      '-CAcreateserial', '-out', `${base}.pem`, '-days', '2', '-extfile', `${base}.ext`], dir);
  } finally {
    process.umask(oldMask);
  }
  const made = { key: fs.readFileSync(`${base}.key`), cert: fs.readFileSync(`${base}.pem`) };
  hostCertificates.set(name, made);
  return made;
}

module.exports = { makeTestCertificates, hostCertificate };
