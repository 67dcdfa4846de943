'use strict';
// The emulator's resource policy on its own, with a fake clock and fake memory figures: what a
// running query may use on a machine or under an explicit bound, when a query starts again, which
// paused queries are drained, which results leave memory, which executions are forgotten and which
// stored results are retired.
//
// Environment: OMBREL_SOURCE_DIR (the project).
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');

const SOURCE = process.env.OMBREL_SOURCE_DIR || path.join(__dirname, '..', '..', '..');
const { Policy, machineMemoryMB, parseSizeMB } = require(path.join(SOURCE, 'tools', 'ombrel-local', 'lib', 'policy.js'));

const MB = 1 << 20;
const clockAt = (t) => { const c = () => c.now; c.now = t; return c; };

test('a running query may use DuckDB\'s default of the machine, or what an explicit bound leaves', () => {
  const machine = new Policy({ machineMB: 16384, cores: 8 });
  assert.strictEqual(machine.queryMB, Math.floor(16384 * 0.8));
  // Threads stay DuckDB's own default.
  assert.deepStrictEqual(machine.queryEngineConfig(), { memory_limit: `${machine.queryMB}MB` });
  // What is kept between requests does not grow with the machine.
  assert.deepStrictEqual(new Policy({ machineMB: 65536 }).kept, machine.kept);
  assert.match(machine.describe(), /may use 13107 MB \(DuckDB's default: 80% of 16384 MB\)/);

  const bound = new Policy({ memoryLimitMB: 512, machineMB: 16384, cores: 8 });
  const kept = bound.kept.residentMB + bound.kept.renderMB + bound.kept.storePoolMB;
  assert.strictEqual(bound.queryMB + kept, 512);
  assert.deepStrictEqual(bound.queryEngineConfig(), { memory_limit: `${bound.queryMB}MB`, threads: '4',
    allocator_flush_threshold: '8MB' });
  assert.match(bound.describe(), /--memory-limit 512 MB/);
  // Queries start at once by default, one after another under an explicit bound.
  assert.strictEqual(machine.startWaitMs(), 0);
  assert.ok(bound.startWaitMs() > 0);
});

test('the machine\'s memory is the cgroup\'s limit where one is lower', () => {
  const files = (table) => (f) => {
    if (!(f in table)) throw new Error('no such file');
    return table[f];
  };
  assert.strictEqual(machineMemoryMB(files({}), 8192 * MB), 8192);
  assert.strictEqual(machineMemoryMB(files({ '/sys/fs/cgroup/memory.max': '2147483648\n' }), 8192 * MB), 2048);
  assert.strictEqual(machineMemoryMB(files({ '/sys/fs/cgroup/memory.max': 'max\n' }), 8192 * MB), 8192);
  // cgroup v1 writes a huge number for no limit.
  assert.strictEqual(machineMemoryMB(files({ '/sys/fs/cgroup/memory/memory.limit_in_bytes': '9223372036854771712' }),
    8192 * MB), 8192);
});

test('sizes are megabytes or a size with a unit, never below the minimum', () => {
  for (const [text, mb] of [['512', 512], ['2GB', 2048], ['1.5G', 1536], ['300MB', 300], [' 256 M ', 256]]) {
    assert.strictEqual(parseSizeMB(text, '--memory-limit', 256), mb, text);
  }
  for (const text of ['100', '2TB', '', 'lots', '-1GB']) {
    assert.throws(() => parseSizeMB(text, '--memory-limit', 256), /--memory-limit takes megabytes/, text);
  }
});

test('a query starts again only when other queries held the memory it lacked, and a few times', () => {
  const p = new Policy({ machineMB: 4096 });
  assert.strictEqual(p.restart(0, 0), false, 'alone: it fails at once');
  assert.strictEqual(p.restart(0, 2), true);
  assert.strictEqual(p.restart(8, 2), false);
  assert.ok(p.restartDelayMs(0) < p.restartDelayMs(3));
  assert.ok(p.restartDelayMs(20) <= 2000);
  const message = new Policy({ memoryLimitMB: 512, machineMB: 4096 }).outOfMemory(
    'Out of Memory Error: failed to allocate data of size 16.0 MiB (272.5 MiB/287.0 MiB used)\n\nPossible solutions:\n* SET memory_limit');
  assert.match(message, /^Out of Memory Error: failed to allocate data of size 16\.0 MiB/);
  assert.match(message, /share is \d+ MB of the emulator's bound of 512 MB \(--memory-limit\)/);
  assert.ok(!/SET memory_limit/.test(message), 'DuckDB\'s own advice is not the emulator\'s');
});

test('paused queries are drained when their clients are gone, the least recently read first', () => {
  const clock = clockAt(100000);
  const p = new Policy({ machineMB: 4096, clock });
  const q = (id, lastRead, more = {}) => ({ id, readers: 0, lastRead, left: false, everRead: true, bytes: 10, ...more });
  // A client that reads page after page is there between its requests.
  assert.deepStrictEqual(p.drains([q('live', 99900)], 0), []);
  // One that went away in the middle of an answer is not, nor one quiet for a while; never one read now.
  assert.deepStrictEqual(p.drains([q('live', 99900), q('left', 99950, { left: true }), q('quiet', 90000),
    q('reading', 10, { readers: 1 })], 0), ['quiet', 'left']);
  // A client last told that its query has not yet succeeded asks again later: it is there meanwhile,
  // for a while.
  assert.deepStrictEqual(p.drains([q('polling', 95000, { awaited: true })], 0), []);
  assert.deepStrictEqual(p.drains([q('gone polling', 60000, { awaited: true })], 0), ['gone polling']);
  // Once it has asked twice, for some times its last wait: one that misses its next ask has gone.
  for (const [askGap, since, there] of [[100, 900, true], [100, 1100, false], [400, 1100, true], [400, 1300, false],
    [4000, 11000, true], [12800, 14000, true], [12800, 15100, false]]) {
    assert.strictEqual(p.live(q('asked', 100000 - since, { awaited: true, askGap })), there,
      `a client whose last wait was ${askGap} ms, ${since} ms after its ask`);
  }
  // One whose client never came goes after those a client left.
  assert.deepStrictEqual(p.drains([q('never', 50000, { everRead: false }), q('old', 80000)], 0), ['old', 'never']);
  // A query reads ahead of a reader of texts that is there by some times what it has read, from a
  // little to far ahead; far ahead of an Arrow stream; a little ahead of a client that is not there,
  // however far it read.
  const ahead = (name, lastRead, more) => p.aheadChunks(q(name, lastRead, more));
  const idle = ahead('left', 99950, { left: true, wanted: 500, streamedWhole: true });
  assert.strictEqual(ahead('quiet', 90000, { wanted: 500 }), idle);
  assert.strictEqual(ahead('first rows', 99900, { wanted: 1 }), idle,
    'a client that read its first rows and went away left little in memory');
  const reading = ahead('reading', 99900, { wanted: 100 });
  assert.ok(reading > 100 && reading > idle, 'more ahead than read');
  const far = ahead('far', 99900, { wanted: 100000 });
  assert.ok(far >= 512 && far < 100000, 'the window stops growing');
  assert.strictEqual(ahead('arrow', 99900, { wanted: 1, streamedWhole: true }), far);
  assert.strictEqual(ahead('reader', 0, { readers: 1, wanted: 100 }), reading, 'one being read is there');
  // Before the first read: some way ahead of a result that may be streamed as Arrow, a little ahead of
  // one only read as texts.
  const first = ahead('unread', 99900, {});
  assert.ok(first > idle && first < far);
  assert.strictEqual(ahead('unread texts', 99900, { textOnly: true }), idle);
  // Under an explicit bound, a little for every client.
  const bound = new Policy({ memoryLimitMB: 512, clock: clockAt(100000) });
  for (const more of [{ wanted: 100 }, { streamedWhole: true }, {}]) assert.strictEqual(bound.aheadChunks(q('x', 99900, more)), idle);
  // A query that lacks memory has every paused one nobody reads drained, live or not.
  assert.deepStrictEqual(p.drains([q('live', 99900), q('reading', 10, { readers: 1 })], 0, true), ['live']);
  // Past the budget of results in memory, by their bytes, one more goes than the count alone lets.
  const wide = p.residentBytes;
  assert.deepStrictEqual(p.drains([q('old', 90000, { bytes: wide }), q('recent', 95000, { bytes: 10 })], 0), ['old', 'recent']);
  assert.deepStrictEqual(p.drains([q('recent', 99900, { bytes: 10 })], wide + 1), [], 'never one whose client is there');
});

test('a query reads ahead by bytes as well as by chunks: narrow rows as far as the chunks allow, wide ones a few', () => {
  const p = new Policy({ machineMB: 4096, clock: clockAt(100000) });
  const KiB = 1024;
  const MiB = 1024 * KiB;
  // 8 chunks in memory of `perChunk` bytes each.
  const r = (perChunk, more) => ({ readers: 0, lastRead: 99900, left: false, chunks: new Array(8), bytes: 8 * perChunk, ...more });
  const kinds = [['an Arrow stream', { streamedWhole: true }], ['a reader of texts far in', { wanted: 300 }],
    ['before the first read', {}], ['texts before the first read', { textOnly: true }], ['a client not there', { lastRead: 0 }]];
  for (const [kind, more] of kinds) {
    const window = p.aheadChunks(r(0, { ...more, chunks: [] }));
    // The fetch benchmark's 8 columns (116 KiB a chunk) and rows of 128 bytes read exactly as before.
    for (const perChunk of [116 * KiB, 256 * KiB]) assert.strictEqual(p.aheadChunks(r(perChunk, more)), window, `${kind}, ${perChunk} a chunk`);
    // Wider (16 KiB texts, 1 MiB texts 128 to a chunk, 2,048 of them): as many chunks as hold the bytes
    // of the window's narrow ones, and one at least, however wide, so that a query comes to its end.
    for (const perChunk of [32 * MiB, 128 * MiB, 2048 * MiB]) {
      assert.strictEqual(p.aheadChunks(r(perChunk, more)), Math.max(1, Math.floor((window * 256 * KiB) / perChunk)),
        `${kind}, ${perChunk} a chunk`);
    }
    assert.strictEqual(p.aheadChunks(r(2048 * MiB, more)), 1);
  }
  assert.strictEqual(p.aheadChunks(r(32 * MiB, { streamedWhole: true })), 8, 'an Arrow stream of 16 KiB texts: 256 MiB ahead');
});

test('a paused query that leaves the engine is given up unless rows of it were served or an object is made of it', () => {
  const p = new Policy({ machineMB: 4096 });
  for (const [served, object, gives] of [[false, false, true], [true, false, false], [false, true, false], [true, true, false]]) {
    assert.strictEqual(p.givesUp({ served, object }), gives, `served ${served}, object ${object}`);
  }
});

test('a running query is given up for a client that has gone, once, when nothing of it was served', () => {
  const p = new Policy({ machineMB: 4096 });
  const r = (more) => ({ served: false, live: false, runs: 1, awaitedHere: false, ...more });
  assert.strictEqual(p.givesUpRunning(r({})), true);
  for (const [more, why] of [[{ live: true }, 'its client is there'], [{ served: true }, 'rows of it were served'],
    [{ awaitedHere: true }, 'a caller in the process waits for it'], [{ runs: 2 }, 'it runs again already']]) {
    assert.strictEqual(p.givesUpRunning(r(more)), false, why);
  }
});

test('results leave memory beyond the most recent few, and past the budget unless a live client reads them', () => {
  const clock = clockAt(100000);
  const p = new Policy({ machineMB: 4096, clock });
  const r = (id, lastRead, bytes = 10, more = {}) => ({ id, readers: 0, lastRead, left: false, bytes, busy: false, ...more });
  const six = ['a', 'b', 'c', 'd', 'e', 'f'].map((id, i) => r(id, 1000 + i));
  assert.deepStrictEqual(p.coolings(six), ['a', 'b']);
  six[0].busy = true;
  assert.deepStrictEqual(p.coolings(six), ['b'], 'one read or rendered now stays');
  const big = p.residentBytes;
  assert.deepStrictEqual(p.coolings([r('old', 1000, big), r('recent', 99950, big)]), ['old']);
  // Once under the budget, the rest stays.
  assert.deepStrictEqual(p.coolings([r('old', 1000, big), r('quiet', 2000, big)]), ['old']);
  // While a client is served, the budget lets go only of what the store already holds; beyond the
  // most recent few, results leave as ever.
  assert.deepStrictEqual(p.coolings([r('old', 1000, big), r('recent', 99950, big)], false), []);
  assert.deepStrictEqual(p.coolings([r('old', 1000, big, { stored: true }), r('recent', 99950, big)], false), ['old']);
  assert.deepStrictEqual(p.coolings(six.map((x) => ({ ...x, bytes: big })), false), ['b']);
});

test('the store writes and collections that keep memory down wait while a client is served, unless memory is past its bound', () => {
  const machine = new Policy({ machineMB: 16384 });
  const bound = new Policy({ memoryLimitMB: 512, machineMB: 16384 });
  for (const [policy, serving, rss, now, why] of [
    [machine, false, 300, true, 'nobody is served'],
    [machine, false, 5000, true, 'nobody is served, memory high'],
    [machine, true, 300, false, 'a client is served'],
    [machine, true, 1023, false, 'a client is served, just under the bound'],
    [machine, true, 1024, true, 'a client is served, memory past the bound'],
    [bound, true, 300, false, 'a client is served under an explicit bound'],
    [bound, true, 384, true, '75% of an explicit bound'],
  ]) assert.strictEqual(policy.quietWork(serving, rss), now, why);
});

test('past the gates a new query waits a moment while left results drain, and those waiting longest are retired', () => {
  const machine = new Policy({ machineMB: 16384 });
  const bound = new Policy({ memoryLimitMB: 512, machineMB: 16384 });
  for (const [policy, rss, draining, holds, why] of [
    [machine, 5000, false, false, 'memory high, nothing drains: a running query holds it'],
    [machine, 1023, true, false, 'drains, memory under the gate'],
    [machine, 1024, true, true, 'drains, memory at the gate'],
    [bound, 383, true, false, 'under 75% of an explicit bound'],
    [bound, 384, true, true, '75% of an explicit bound'],
  ]) assert.strictEqual(policy.holdsStart(rss, draining), holds, why);
  // Past the retire gate (five sixths of the resident bound), the left result read least recently of
  // those whose drains wait goes.
  const pending = [{ id: 'b', lastRead: 20 }, { id: 'a', lastRead: 10 }, { id: 'c', lastRead: 30 }];
  for (const [policy, rss, list, out, why] of [
    [machine, 1279, pending, null, 'under the gate'],
    [machine, 1280, pending, 'a', 'at the gate: the least recently read'],
    [machine, 5000, [], null, 'nothing waits'],
    [bound, 425, pending, null, 'under five sixths of an explicit bound'],
    [bound, 426, pending.slice(0, 1), 'b', 'at it'],
  ]) assert.strictEqual(policy.drainToRetire(list, rss), out, why);
  // While a client's new query waits for room, from the drain gate on.
  for (const [policy, rss, out, why] of [
    [machine, 1023, null, 'under the drain gate'],
    [machine, 1024, 'a', 'at the drain gate'],
    [bound, 384, 'a', 'at 75% of an explicit bound'],
  ]) assert.strictEqual(policy.drainToRetire(pending, rss, true), out, why);
  // Never longer than a client's query may take beyond its time on an idle emulator.
  assert.ok(machine.startHoldMs() > 0 && machine.startHoldMs() <= 2000);
});

test('executions are forgotten past the count or an hour, never one running or read', () => {
  const clock = clockAt(10 * 3600 * 1000);
  const p = new Policy({ machineMB: 4096, clock });
  const hourAgo = clock.now - 3600 * 1000 - 1;
  const all = [{ id: 'old', finished: true, readers: 0, completedAt: hourAgo },
    { id: 'oldRead', finished: true, readers: 1, completedAt: hourAgo },
    { id: 'recent', finished: true, readers: 0, completedAt: clock.now }];
  assert.deepStrictEqual(p.retirements(all), ['old']);
  const many = Array.from({ length: 500 }, (_, i) => ({ id: `e${i}`, finished: i !== 0, readers: 0, completedAt: clock.now }));
  assert.deepStrictEqual(p.retirements(many), ['e1'], 'room for one more; the running one stays');
});

test('the result store retires whole segments, the oldest first, skipping one in use', () => {
  const p = new Policy({ machineMB: 4096, storeLimitMB: 100 });
  const seg = (n, mb, ids) => ({ n, bytes: mb * MB, ids });
  const segments = [seg(1, 40, ['a', 'b']), seg(2, 40, ['c']), seg(3, 40, ['d'])];
  assert.deepStrictEqual(p.storeRetirements(segments), ['a', 'b']);
  assert.deepStrictEqual(p.storeRetirements(segments, new Set(['b'])), ['c'], 'a segment read now stays');
  assert.deepStrictEqual(p.storeRetirements(segments.slice(0, 2)), [], 'within the bound');
  assert.strictEqual(new Policy({ machineMB: 4096 }).storeLimitBytes, 2048 * MB, 'the default');
});
