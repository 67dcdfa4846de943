'use strict';
// Rules with "pass": the built-in service answers, changed by the rule: its "headers" merged into
// the answer's (a header set to null is dropped) and its body cut after "cutAfter" bytes (the
// connection closed; h2: the stream reset).

// Header values with null dropped, for rules that answer themselves.
function presentHeaders(headers) {
  const out = {};
  for (const [k, v] of Object.entries(headers || {})) if (v !== null) out[k] = v;
  return out;
}

function passThrough(req, res, rule, hangUp) {
  const changes = rule.headers || {};
  const writeHead = res.writeHead.bind(res);
  res.writeHead = (status, a, b) => {
    const given = typeof a === 'object' && a !== null ? a : (b || {});
    const merged = { ...given };
    for (const [name, value] of Object.entries(changes)) {
      for (const key of Object.keys(merged)) if (key.toLowerCase() === name.toLowerCase()) delete merged[key];
      if (value !== null) merged[name] = value;
    }
    return writeHead(status, merged);
  };
  if (rule.cutAfter === undefined) return res;
  let left = Number(rule.cutAfter);
  let cut = false;
  const write = res.write.bind(res);
  const end = res.end.bind(res);
  const cutNow = () => {
    cut = true;
    if (req.httpVersion === '2.0') setImmediate(() => hangUp(req, res));
    else res.socket.end(() => res.socket.destroy());
  };
  res.write = (chunk, encoding, callback) => {
    if (cut) return true;
    const buf = Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk, typeof encoding === 'string' ? encoding : 'utf8');
    if (buf.length < left) {
      left -= buf.length;
      return write(buf, callback);
    }
    write(buf.subarray(0, left));
    left = 0;
    cutNow();
    return true;
  };
  res.end = (chunk, encoding, callback) => {
    if (chunk !== undefined && typeof chunk !== 'function') res.write(chunk, encoding);
    if (cut) return res;
    return end(typeof chunk === 'function' ? chunk : callback);
  };
  return res;
}

module.exports = { passThrough, presentHeaders };
