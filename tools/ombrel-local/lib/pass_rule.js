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

// A GetQueryResults page changed as `rule` asks: `nonObjectCell` {row, column (both from 1 within the
// page's rows), value} puts `value` where that cell's object stands; `repeatNextToken` answers the
// token of the request (the page names itself as the next one). Other answers pass unchanged.
function changePage(text, rule, requestBody) {
  let page;
  try {
    page = JSON.parse(text);
  } catch (e) {
    return text;
  }
  if (page === null || typeof page !== 'object' || !page.ResultSet) return text;
  const odd = rule.nonObjectCell;
  if (odd && Array.isArray(page.ResultSet.Rows)) {
    const row = page.ResultSet.Rows[Number(odd.row) - 1];
    if (row && Array.isArray(row.Data) && Number(odd.column) >= 1 && Number(odd.column) <= row.Data.length) {
      row.Data[Number(odd.column) - 1] = odd.value === undefined ? 5 : odd.value;
    }
  }
  if (rule.repeatNextToken) {
    let asked;
    try {
      asked = JSON.parse(requestBody.toString('utf8')).NextToken;
    } catch (e) {
      asked = undefined;
    }
    if (asked !== undefined) page.NextToken = asked;
  }
  return JSON.stringify(page);
}

// Holds the built-in answer whole, then sends it changed by changePage.
function changedAnswer(res, rule, requestBody) {
  // The response's own methods come back before the changed answer goes out: its end writes
  // through `write`.
  const own = { writeHead: res.writeHead, write: res.write, end: res.end };
  const restore = () => Object.assign(res, own);
  let head = null;
  const chunks = [];
  res.writeHead = (status, a, b) => {
    head = [status, typeof a === 'object' && a !== null ? a : (b || {})];
    return res;
  };
  res.write = (chunk, encoding) => {
    chunks.push(Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk, typeof encoding === 'string' ? encoding : 'utf8'));
    return true;
  };
  res.end = (chunk, encoding) => {
    if (chunk !== undefined && typeof chunk !== 'function') res.write(chunk, encoding);
    const [status, headers] = head || [200, {}];
    const body = Buffer.from(status === 200 ? changePage(Buffer.concat(chunks).toString('utf8'), rule, requestBody)
      : Buffer.concat(chunks).toString('utf8'));
    const out = {};
    for (const [k, v] of Object.entries(headers)) if (k.toLowerCase() !== 'content-length') out[k] = v;
    out['content-length'] = String(body.length);
    restore();
    res.writeHead(status, out);
    return res.end(body);
  };
  return res;
}

function passThrough(req, res, rule, hangUp, requestBody) {
  if (rule.nonObjectCell || rule.repeatNextToken) changedAnswer(res, rule, requestBody || Buffer.alloc(0));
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
