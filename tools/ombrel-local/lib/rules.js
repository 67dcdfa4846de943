'use strict';
// Scripted answers and the record of every request received.

const MAX_RECORDS = 20000;
const MAX_RECORDED_BODY = 8 * 1024 * 1024;

class Rules {
  constructor() { this.reset(); }

  reset() {
    this.rules = [];
    this.records = [];
  }

  // A rule: { listener, method, path | prefix, times, status, headers, body | bodyBase64 | bodySize,
  //           delayMs, interim100, cutAfter, dripBytesPerSec, reset, throttle, dateOffsetMs,
  //           resetAfterBodyBytes, nvzTarget (the request's "X-Nvz-Target" value) }.
  add(rule) {
    if (typeof rule !== 'object' || rule === null || Array.isArray(rule)) throw new Error('a rule is a JSON object');
    if (rule.path === undefined && rule.prefix === undefined) throw new Error('a rule needs "path" or "prefix"');
    this.rules.push({ ...rule, remaining: rule.times === undefined ? Infinity : Number(rule.times) });
  }

  // Takes the first live rule that matches, counting one use.
  take(listener, method, path, nvzTarget) {
    for (const rule of this.rules) {
      if (rule.remaining <= 0) continue;
      if (rule.listener !== undefined && rule.listener !== listener) continue;
      if (rule.method !== undefined && rule.method.toUpperCase() !== method) continue;
      if (rule.path !== undefined && rule.path !== path) continue;
      if (rule.prefix !== undefined && !path.startsWith(rule.prefix)) continue;
      if (rule.nvzTarget !== undefined && rule.nvzTarget !== nvzTarget) continue;
      rule.remaining -= 1;
      return rule;
    }
    return null;
  }

  record(entry) {
    this.records.push(entry);
    if (this.records.length > MAX_RECORDS) this.records.splice(0, this.records.length - MAX_RECORDS);
    return entry;
  }
}

module.exports = { Rules, MAX_RECORDED_BODY };
