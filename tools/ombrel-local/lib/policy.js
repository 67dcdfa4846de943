'use strict';
// The emulator's resource policy, in one place: what a running query may use, what is kept between
// requests and for how long, when a query is started again, and which results and executions go.
// It decides from plain figures (the machine's memory, a clock, the executions' states as the
// service reports them) and holds no state of the protocol, so that it is tested on its own.
const fs = require('fs');
const os = require('os');

const MB = 1 << 20;

// DuckDB's own default memory limit is this part of the memory it finds (the machine's, or the
// cgroup's limit where one is set).
const DUCKDB_DEFAULT_SHARE = 0.8;
// What is kept between requests, whatever the machine: the results held in memory, the rendering
// engine (it holds nothing between renderings; a single value of 150 MB must fit in it whole), the
// result store's buffer pool. Under an explicit bound they take these parts of it instead, when
// smaller, and the query engine the rest.
const KEPT = { residentMB: 192, renderMB: 400, storePoolMB: 128 };
const KEPT_SHARES = { residentMB: 0.1, renderMB: 0.25, storePoolMB: 0.05 };
// The query engine's threads under an explicit bound.
const BOUND_THREADS = 4;
// The resident size past which the work that only keeps memory down (store writes, collections) runs
// even while a client is served (under an explicit bound, 75% of it).
const DRAIN_GATE_MB = 1024;
// Under an explicit bound, the longest a query waits for the one started before it.
const BOUND_START_WAIT_MS = 1000;
// The longest a client's new query waits to start while the process is past its drain gate and
// results left by clients that have gone are being drained into the result store.
const START_HOLD_MS = 1000;
// The resident size the service stays under while its clients leave results (see drainToRetire):
// by default this; under an explicit bound, the bound. Left results waiting for their drains are
// retired past this part of it, so that the memory they give back has time to go before the bound.
const RESIDENT_BOUND_MB = 1536;
const RETIRE_SHARE = 5 / 6;
// The smallest explicit bound: below it an engine has too little to run a query.
const MIN_LIMIT_MB = 256;
// Finished results whose rows stay in memory after their last read beyond the live ones.
const HOT_RESULTS = 4;
// A client that read a result this recently, and did not go away in the middle of an answer, is there:
// its result stays in memory and its query is not drained between its requests.
const LIVE_MS = 1000;
// A client last told that its query has not yet succeeded is there this long after it asked: it asks
// again, and a driver's wait between two asks grows while the query waits to start (to 12.8 s after
// half a minute, doubling from 100 ms). Once it has asked twice, it is there for this many times its
// last wait (its next is at most twice as long), but never less than AWAITED_MIN_MS: a client that
// misses its next ask has gone (a program killed while it polled), and its query no longer goes
// before those of clients that are there.
const AWAITED_MS = 15000;
const AWAITED_WAITS = 3;
const AWAITED_MIN_MS = 1000;
// Chunks (2,048 rows each) a query reads beyond what its readers have read or asked for before it waits
// for them, while its client is there: far ahead of an Arrow stream, which asks for the whole result
// (its batches are built ahead of its reads); ahead of a reader of texts (pages or lines), twice what
// it has read, from a little up to far ahead (its rows render ahead of its reads), so that one
// that reads its first rows and goes away leaves little in memory; before the first read, some way
// ahead when the result may be read as Arrow (the client's wait for the query's state is time the
// batches' rows are read in), a little when it is read as texts. A little for a client that is not
// there: a result nobody reads is not read into memory.
// Each window is also a bound in bytes: as many chunks as hold the same bytes as that many chunks of
// rows of up to 128 bytes, and at least one, however wide its values. Narrow rows read exactly as far
// ahead as the chunks allow; a result of wide values (texts of 16 KiB: 32 MiB a chunk) reads a few.
const LIVE_AHEAD_CHUNKS = 1024;
const FIRST_AHEAD_CHUNKS = 128;
const IDLE_AHEAD_CHUNKS = 64;
const AHEAD_GROWTH = 2;
const AHEAD_CHUNK_BYTES = 256 << 10;
// Paused queries whose client is not there, kept as they are before the least recently read leaves
// the engine (given up, or drained into the result store): none, since each holds its query's working
// memory in the engine.
const IDLE_PRODUCERS = 0;
// A query that found the engine's memory held by other queries is started again this many times, the
// wait doubling from the first up to the last (the others meanwhile end, are given up, or are drained
// into the result store).
const MEMORY_RETRIES = 8;
const MEMORY_RETRY_FIRST_MS = 200;
const MEMORY_RETRY_LAST_MS = 2000;
// Executions kept: the most recent ones, none that ended more than an hour ago.
const RETAINED_EXECUTIONS = 500;
const RETAINED_MS = 60 * 60 * 1000;
// The result store's size on disk unless --store-limit sets another.
const DEFAULT_STORE_LIMIT_MB = 2048;

// The memory DuckDB finds on this machine, in MB: physical memory, or the cgroup's limit when lower.
function machineMemoryMB(read = (f) => fs.readFileSync(f, 'utf8'), total = os.totalmem()) {
  let mb = Math.floor(total / MB);
  for (const file of ['/sys/fs/cgroup/memory.max', '/sys/fs/cgroup/memory/memory.limit_in_bytes']) {
    try {
      const text = read(file).trim();
      const bytes = Number(text);
      if (text !== 'max' && Number.isFinite(bytes) && bytes > 0) mb = Math.min(mb, Math.floor(bytes / MB));
    } catch (e) {
      // No such cgroup file here.
    }
  }
  return mb;
}

// The size in MB of "--memory-limit" / "--store-limit" text: megabytes, or a number with MB or GB.
function parseSizeMB(text, flag, minimum) {
  const m = /^(\d+(?:\.\d+)?)\s*(MB|GB|M|G)?$/i.exec(String(text).trim());
  const mb = m ? Number(m[1]) * (/^G/i.test(m[2] || '') ? 1024 : 1) : NaN;
  if (!Number.isFinite(mb) || mb < minimum) {
    throw new Error(`${flag} takes megabytes (or a size such as 2GB) of at least ${minimum} MB, not "${text}"`);
  }
  return Math.floor(mb);
}

class Policy {
  // `memoryLimitMB`: the explicit bound, or null for DuckDB's defaults; `machineMB`: what DuckDB finds;
  // `clock`: milliseconds now.
  constructor({ memoryLimitMB = null, storeLimitMB = null, machineMB = machineMemoryMB(), cores = os.cpus().length,
    clock = Date.now } = {}) {
    this.clock = clock;
    this.cores = cores;
    this.explicit = memoryLimitMB !== null && memoryLimitMB !== undefined;
    this.machineMB = machineMB;
    const kept = {};
    for (const [k, mb] of Object.entries(KEPT)) {
      kept[k] = this.explicit ? Math.max(32, Math.floor(Math.min(mb, memoryLimitMB * KEPT_SHARES[k]))) : mb;
    }
    this.kept = kept;
    this.boundMB = this.explicit ? memoryLimitMB : Math.floor(machineMB * DUCKDB_DEFAULT_SHARE);
    // A running query may use DuckDB's own default; under an explicit bound, what the kept parts leave.
    this.queryMB = this.explicit
      ? Math.max(64, memoryLimitMB - kept.residentMB - kept.renderMB - kept.storePoolMB)
      : this.boundMB;
    this.residentBytes = kept.residentMB * MB;
    this.storeLimitBytes = (storeLimitMB || DEFAULT_STORE_LIMIT_MB) * MB;
    this.drainGateMB = this.explicit ? Math.floor(memoryLimitMB * 0.75) : DRAIN_GATE_MB;
    this.retireGateMB = Math.floor((this.explicit ? memoryLimitMB : RESIDENT_BOUND_MB) * RETIRE_SHARE);
  }

  // The query engine's settings: DuckDB's defaults (one thread per core), but for a few threads under
  // an explicit bound, where each sorting or hashing thread's own buffers would not fit in a small
  // share.
  queryEngineConfig() {
    const config = { memory_limit: `${this.queryMB}MB` };
    if (this.explicit) {
      config.threads = String(Math.max(1, Math.min(BOUND_THREADS, this.cores)));
      // Each thread's allocator cache is flushed early, so that what one query freed is there for the next.
      config.allocator_flush_threshold = '8MB';
    }
    return config;
  }

  // A line for the log at start.
  describe() {
    const source = this.explicit ? `--memory-limit ${this.boundMB} MB` : `DuckDB's default: 80% of ${this.machineMB} MB`;
    return `a running query may use ${this.queryMB} MB (${source}); kept between requests: results ` +
      `${this.kept.residentMB} MB in memory, rendering ${this.kept.renderMB} MB, result store pool ` +
      `${this.kept.storePoolMB} MB and ${Math.round(this.storeLimitBytes / MB)} MB on disk`;
  }

  // Whether the client of a result `r` ({ readers, lastRead, left, awaited, askGap, askerGone }) is
  // there, with `askGap` the wait between its last two asks while it was told the query had not yet
  // succeeded (null before its second), and `askerGone` whether the client closed the connection it
  // asked on since.
  live(r) {
    if (r.readers > 0) return true;
    if (r.left || r.askerGone) return false;
    return this.clock() - r.lastRead < (r.awaited ? Policy.awaitedMs(r.askGap) : LIVE_MS);
  }

  static awaitedMs(askGap) {
    if (askGap === null || askGap === undefined) return AWAITED_MS;
    return Math.min(AWAITED_MS, Math.max(AWAITED_MIN_MS, AWAITED_WAITS * askGap));
  }

  // Whether work that only keeps memory down (writing a finished result that is to leave memory into
  // the result store, a forced garbage collection) runs now, with `serving` telling whether a client
  // that is there is being served and the process at `rssMB`: it runs on the serving thread, so not
  // while such a client is, unless the process has passed the resident size kept for drains (then
  // the bound goes first).
  quietWork(serving, rssMB) { return !serving || rssMB >= this.drainGateMB; }

  // Whether a client's new query waits before it starts, with the process at `rssMB` and `draining`
  // telling whether results left by clients that have gone are being drained into the result store
  // (or wait to be): while memory is past the drain gate. Clients that leave results faster than the
  // store writes them would otherwise take memory past any bound; the client that is there pays a
  // moment for it (see startHoldMs), and nothing under the gate.
  holdsStart(rssMB, draining) { return draining && rssMB >= this.drainGateMB; }

  // The longest holdsStart keeps a query from starting: well within what a client's query may take
  // on a busy emulator (three times its idle time and 2 s).
  startHoldMs() { return START_HOLD_MS; }

  // The result to retire now, of `pending` ({ id, lastRead }: results of clients that have gone whose
  // drains wait for the result store), with the process at `rssMB`; null for none. Past the retire
  // gate, the least recently read: each holds its query's memory in the engine until its drain has
  // ended, and clients that leave results faster than the store writes them would take the process
  // past any bound. A client that comes back to a retired result is told that it is no longer kept,
  // as for one retired from the store. One at a time: the memory of one goes back before the process
  // is weighed again. While a client's new query waits for room (`holding`, see holdsStart), from the
  // drain gate on: a client that is there goes before the results of those that have gone.
  drainToRetire(pending, rssMB, holding = false) {
    if (rssMB < (holding ? this.drainGateMB : this.retireGateMB) || pending.length === 0) return null;
    return pending.reduce((a, b) => (b.lastRead < a.lastRead ? b : a)).id;
  }

  // How long a query waits for the one started before it to serve its first rows: not at all by
  // default (queries run side by side); under an explicit bound, up to a second, so that queries
  // started together do not each take a part of a small engine and all fail for want of it.
  startWaitMs() { return this.explicit ? BOUND_START_WAIT_MS : 0; }

  // The chunks a query of `r` ({ readers, lastRead, left, wanted, streamedWhole, textOnly }, `wanted`
  // the chunks its readers have read or asked for, `streamedWhole` once an Arrow stream reads it,
  // `textOnly` when it is never read as Arrow) reads ahead of them. Under an explicit bound, a little
  // for every client: the rows read ahead take from the bound.
  //
  // `bytes` and `chunks` (the chunks in memory, or their count) give the average bytes of a chunk:
  // past AHEAD_CHUNK_BYTES, the window holds fewer chunks, at least one.
  aheadChunks(r) {
    const window = this.aheadWindow(r);
    const held = r.chunks === null || r.chunks === undefined ? 0
      : (typeof r.chunks === 'number' ? r.chunks : r.chunks.length);
    if (held === 0 || !(r.bytes > held * AHEAD_CHUNK_BYTES)) return window;
    return Math.max(1, Math.min(window, Math.floor((window * AHEAD_CHUNK_BYTES * held) / r.bytes)));
  }

  aheadWindow(r) {
    if (!this.live(r) || this.explicit) return IDLE_AHEAD_CHUNKS;
    if (r.streamedWhole) return LIVE_AHEAD_CHUNKS;
    if (!r.wanted) return r.textOnly ? IDLE_AHEAD_CHUNKS : FIRST_AHEAD_CHUNKS;
    return Math.min(LIVE_AHEAD_CHUNKS, Math.max(IDLE_AHEAD_CHUNKS, AHEAD_GROWTH * r.wanted));
  }

  // The paused queries that leave the engine, of `paused` ({ id, readers, lastRead, left, everRead,
  // bytes }) that wait for a reader: beyond IDLE_PRODUCERS whose client is not there, the least
  // recently read first (one whose client never came after those a client left), and while the
  // results in memory that no live client reads (`idleBytes`) pass their budget; all that nobody reads
  // when a query lacks memory. Each is given up or drained, as givesUp says.
  drains(paused, idleBytes, memoryWanted = false) {
    const idle = paused.filter((p) => (memoryWanted ? p.readers === 0 : !this.live(p)))
      .sort((a, b) => (a.everRead === b.everRead ? a.lastRead - b.lastRead : (a.everRead ? -1 : 1)));
    const out = [];
    let over = memoryWanted ? idle.length : idle.length - IDLE_PRODUCERS;
    let bytes = idleBytes;
    for (const p of idle) {
      const overBudget = bytes > this.residentBytes;
      if (over <= 0 && !overBudget) continue;
      out.push(p.id);
      over--;
      bytes -= p.bytes;
    }
    return out;
  }

  // Whether a paused query that leaves the engine is given up rather than drained, from `p`
  // ({ served, object }): when none of its rows went to a reader (no texts begun either) and no
  // result object is made of it. Its rows are dropped at once and its query runs again from its start
  // should a client come for it: the client never sees two runs. Draining would cost the store's time
  // and the engine's memory meanwhile, for a client that may never come; rows that were served are
  // drained, since a returning client must get the rest of the same run.
  givesUp(p) { return !p.served && !p.object; }

  // Whether a query still running (not paused: sorting, or read whole into a result object) is given
  // up, from `r` ({ served, live, runs, awaitedHere }): when its client has gone (`live` false, as
  // live says), nothing of it was served and nobody in the process waits for it (`awaitedHere`), on
  // its first run. It then no longer takes the engine's threads and memory from the clients that
  // are there, nor the store's time for an object nobody fetches; a client that was only told that
  // it runs gets it from a run again. A query run again is not given up while it runs: a client
  // whose asks are further apart than live allows would otherwise never see it end.
  givesUpRunning(r) { return !r.served && !r.live && !r.awaitedHere && r.runs === 1; }

  // The finished results of `hot` ({ id, readers, lastRead, left, bytes, busy, stored }, least
  // recently read first) whose rows leave memory: those beyond the HOT_RESULTS most recent, and while
  // the results in memory pass their budget, more, but not one a live client reads; never one read or
  // rendered now. Unless `quiet` (see quietWork), one that would leave for the budget alone waits
  // while it is not yet in the store: writing it there would cost the client served now its speed.
  coolings(hot, quiet = true) {
    let bytes = hot.reduce((n, r) => n + r.bytes, 0);
    const out = [];
    hot.forEach((r, i) => {
      const beyond = i < hot.length - HOT_RESULTS;
      const budget = bytes > this.residentBytes && !this.live(r) && (quiet || r.stored);
      if (r.busy || !(beyond || budget)) return;
      out.push(r.id);
      bytes -= r.bytes;
    });
    return out;
  }

  // Whether a query that ran out of the engine's memory before any row came starts again: only when
  // other queries held the engine (`others`, running or paused beside it), and a few times.
  restart(attempt, others) { return others > 0 && attempt < MEMORY_RETRIES; }

  restartDelayMs(attempt) { return Math.min(MEMORY_RETRY_LAST_MS, MEMORY_RETRY_FIRST_MS * 2 ** attempt); }

  // The message of a query that alone ran out of memory: DuckDB's first line, then what to change.
  outOfMemory(message) {
    const first = String(message).split('\n')[0];
    const bound = this.explicit ? `the emulator's bound of ${this.boundMB} MB (--memory-limit)`
      : `DuckDB's default on this machine (80% of ${this.machineMB} MB)`;
    return `${first}. The query engine's share is ${this.queryMB} MB of ${bound}; ` +
      'start the emulator with a larger --memory-limit to run this query.';
  }

  // The executions to forget, of `all` ({ id, finished, readers, completedAt } oldest first), with room
  // for `adding` more: beyond the most recent RETAINED_EXECUTIONS and those ended over an hour ago;
  // never one running or read (a query given up counts as ended, when it was given up).
  retirements(all, adding = 1) {
    const now = this.clock();
    let over = all.length + adding - RETAINED_EXECUTIONS;
    const out = [];
    for (const e of all) {
      const old = e.completedAt !== null && now - e.completedAt > RETAINED_MS;
      if ((over <= 0 && !old) || !e.finished || e.readers > 0) continue;
      out.push(e.id);
      over--;
    }
    return out;
  }

  // The results to retire from the store, of its `segments` ({ n, bytes, ids }, oldest first) so that
  // it stays within its size: the results of whole segments (a segment's file goes only with all its
  // results), the oldest first, skipping a segment that holds a result in use (`busy`, a Set of ids).
  storeRetirements(segments, busy = new Set()) {
    let total = segments.reduce((n, s) => n + s.bytes, 0);
    const out = [];
    for (const segment of segments) {
      if (total <= this.storeLimitBytes) break;
      if (segment.ids.some((id) => busy.has(id))) continue;
      out.push(...segment.ids);
      total -= segment.bytes;
    }
    return out;
  }
}

module.exports = { Policy, machineMemoryMB, parseSizeMB, MIN_LIMIT_MB, DEFAULT_STORE_LIMIT_MB, LIVE_MS,
  HOT_RESULTS, RETAINED_EXECUTIONS };
