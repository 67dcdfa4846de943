'use strict';
// How the query service keeps its memory, carrying out lib/policy.js's decisions on the service's
// executions: the results held in memory (the hot list) and their cooling into the result store, the
// paused queries whose clients have gone (given up, drained into the store, or retired while their
// drains wait past the retire gate), a new query's moment of waiting for those drains, results read
// back from the store, the store's trimming, and the garbage collections that give dropped rows'
// memory back.
//
// A client's query starts at once, but for a moment at most while memory is past its gate and the
// results of clients that have gone drain (see roomToStart). What a gone client's query holds is
// bounded instead: a paused query whose client is not there leaves the engine, given up when nothing
// of it was served (its rows dropped, its query run again from its start should a client come for it)
// and drained into the store otherwise; drains take the store's turn after every job a client waits
// for (see ResultStore's priorities).
const fs = require('fs');
const v8 = require('v8');
const vm = require('vm');
const { ResultStore, StoreWithdrawn } = require('./result_store');
const { chunkBytes } = require('./chunk_bytes');

// A result's chunks hold DuckDB's memory behind small JavaScript objects: dropped, that memory is
// given back only when the garbage collector finalizes them, and a service that makes little garbage
// of its own (an Arrow reader's) may not collect for hundreds of results. The service collects once
// enough rows have left memory.
const collectGarbage = typeof global.gc === 'function' ? global.gc : (() => {
  v8.setFlagsFromString('--expose-gc');
  return vm.runInNewContext('gc');
})();
// Rows (or bytes, for rows of wide values) dropped from memory before a collection, and the longest
// wait for one after rows were dropped.
const COLLECT_ROWS = 200000;
const COLLECT_BYTES = 64 << 20;
const COLLECT_MS = 1000;
// Results of at most this many rows stay in memory with their execution.
const SMALL_RESULT_ROWS = 64;
// The wait before paused queries are looked at again, while one is rendering or its client may come back.
const RECHECK_MS = 250;
// The resident size, read from the kernel at most every RSS_SAMPLE_MS: it is asked at every page a
// client reads, and each reading of it costs the serving thread tens of microseconds.
const RSS_SAMPLE_MS = 50;
let rssSample = { at: -Infinity, mb: 0 };
const rssMB = () => {
  const now = performance.now();
  if (now - rssSample.at >= RSS_SAMPLE_MS) rssSample = { at: now, mb: process.memoryUsage.rss() / (1 << 20) };
  return rssSample.mb;
};

class MemoryKeeper {
  // `service`: the OmbrelService whose executions, store, policy and result stream it keeps.
  constructor(service) {
    this.service = service;
    this.policy = service.policy;
    this.store = service.store;
    this.hot = []; // finished executions whose rows are in memory, least recently read first
    this.droppedRows = 0; // rows dropped from memory since the last collection
    this.droppedBytes = 0; // and their bytes
    this.collecting = null; // a timer of the next collection
    this.cooling = null; // a timer of the next look at results waiting to leave memory
    this.recheck = null; // a timer of the next look at paused queries
    this.rssMB = rssMB; // the process's resident size, in MB
    this.retiredAt = -Infinity; // when a result whose drain waited was last retired
  }

  get executions() { return this.service.executions; }

  get stopping() { return this.service.stopping; }

  // Ends every timer: the service stops.
  stop() {
    for (const t of [this.recheck, this.collecting, this.cooling]) if (t !== null) clearTimeout(t);
    this.recheck = null;
    this.collecting = null;
    this.cooling = null;
  }

  // The bytes a chunk of `e` holds in memory, as its result is weighed.
  static weigh(e, chunk) { return chunkBytes(chunk, e.duckTypes()); }

  // A succeeded result joins the results in memory; it is written to the store once it is about to
  // leave memory (see coolDown), so that a result read while it is recent costs no store write.
  keep(e) {
    // A few rows are no more than an execution's own state: they stay with it.
    if (e.countOnly || e.columns.length === 0 || e.rowCount <= SMALL_RESULT_ROWS) return;
    e.keptInStore = true;
    this.touch(e);
  }

  // Writes a result to the store (nobody waits for it); once written, its rows may leave memory.
  storeResult(e) {
    if (e.storing !== null) return;
    // Until its turn comes, the write may be withdrawn and the result retired (see retirePending).
    e.writeWaiting = true;
    const begin = () => {
      e.writeWaiting = false;
      return e.chunks;
    };
    e.storing = this.store.saveStream(e.id, e.duckTypes(), begin, null, { priority: ResultStore.DRAIN }).then(() => {
      e.stored = true;
      this.trimStore();
      this.coolDown();
    }, (err) => {
      e.writeWaiting = false;
      if (this.stopping || err instanceof StoreWithdrawn) return;
      // A type the store cannot hold: the rows stay in memory until the execution is forgotten.
      process.stderr.write(`ombrel-local: the result of ${e.id} stays in memory: ${String(err.message || err).split('\n')[0]}\n`);
    });
    this.service.track(e.storing);
  }

  // An execution's result was read: it is the most recent of the results in memory.
  touch(e) {
    if (this.executions.get(e.id) !== e || e.cold() || !e.keptInStore) return;
    const at = this.hot.indexOf(e);
    if (at >= 0) this.hot.splice(at, 1);
    this.hot.push(e);
    this.coolDown();
  }

  // An execution is forgotten, or its result retired: it leaves the hot list.
  unlist(e) {
    const at = this.hot.indexOf(e);
    if (at >= 0) this.hot.splice(at, 1);
  }

  // Whether an execution's result is read or rendered now.
  static busy(e) {
    const texts = e.texts;
    return e.readers > 0 || !e.finished() || (e.loading !== null && e.reload === null) ||
      e.textsPending || (texts !== null && typeof texts.busy === 'function' && texts.busy());
  }

  // Drops from memory the rows of the results that the policy lets go (read least recently, beyond a
  // few or past the budget of results in memory, nobody reading or rendering them now), once they are
  // in the store (written first where they are not yet). Texts already rendered whole stay: they are
  // files.
  coolDown() {
    if (this.stopping) return;
    const view = this.hot.map((e) => ({ id: e.id, readers: e.readers, lastRead: e.lastRead, left: e.left,
      bytes: e.bytes, busy: MemoryKeeper.busy(e), stored: e.storing !== null }));
    // Past the budget, a result waits for the store while a client is served: looked at again shortly.
    let quiet = true;
    const waits = (r) => !r.busy && !r.stored && !this.policy.live(r);
    if (view.reduce((n, r) => n + r.bytes, 0) > this.policy.residentBytes && view.some(waits) && !this.quiet()) {
      quiet = false;
      this.coolLater();
    }
    for (const id of this.policy.coolings(view, quiet)) {
      const e = this.executions.get(id);
      if (e === undefined) continue;
      if (e.storing === null) this.storeResult(e);
      if (!e.stored) continue;
      this.unlist(e);
      MemoryKeeper.stopReload(e);
      this.dropRows(e);
      MemoryKeeper.releaseTexts(e);
    }
    // Still past the budget: a result whose client is there now is looked at again once it has gone,
    // and one whose write waits may be retired past the gate.
    if (this.hot.reduce((n, e) => n + e.bytes, 0) > this.policy.residentBytes) {
      this.retirePending();
      this.coolLater();
    }
  }

  // The rows of `e` leave memory.
  dropRows(e) {
    if (e.chunks !== null) this.dropped(e.rowCount, e.bytes);
    e.chunks = null;
    e.chunkStarts = null;
    e.bytes = 0;
  }

  coolLater() {
    if (this.cooling !== null || this.stopping) return;
    this.cooling = setTimeout(() => {
      this.cooling = null;
      this.coolDown();
    }, RECHECK_MS);
    this.cooling.unref();
  }

  // Retires the stored results that the policy lets go so that the store stays within its size: their
  // files go, with their rendered rows and spools; their executions stay known, and reading them is an
  // error that says they are no longer kept.
  trimStore() {
    if (this.stopping || this.store.totalBytes() <= this.policy.storeLimitBytes) return;
    const writing = this.service.resultStream.writing;
    const busy = new Set();
    for (const e of this.executions.values()) {
      if (e.readers > 0 || e.loading !== null || e.textsPending || !e.finished() ||
          (e.texts !== null && typeof e.texts.busy === 'function' && e.texts.busy()) || writing.has(e.id)) {
        busy.add(e.id);
      }
    }
    const ids = this.policy.storeRetirements(this.store.view(), busy);
    if (ids.length === 0) return;
    // The segment written now goes too once its results have: the next result begins another.
    if (this.store.view().some((s) => s.current && s.ids.some((id) => ids.includes(id)))) this.store.seal();
    for (const id of ids) {
      const e = this.executions.get(id);
      if (e !== undefined) this.retireResult(e);
      else this.service.track(this.store.drop(id));
    }
  }

  retireResult(e) {
    e.retired = true;
    this.unlist(e);
    this.dropRows(e);
    e.texts = null;
    e.textsMade = null;
    e.stored = false;
    fs.rmSync(e.rowsDir, { recursive: true, force: true });
    this.service.resultStream.forget(e.id);
    // A result retired before its drain began holds nothing in the store: no store job for it, which
    // would go ahead of the drains still waiting.
    if (this.store.has(e.id)) this.service.track(this.store.drop(e.id));
  }

  // Whether a client that is there is being served now: one reads a result, or read one a moment ago.
  serving() {
    for (const e of this.executions.values()) if (this.policy.live(e)) return true;
    return false;
  }

  // Whether the work that only keeps memory down may run now (see Policy.quietWork).
  quiet() { return this.policy.quietWork(this.serving(), this.rssMB()); }

  // Rows left memory: a collection gives their memory back, soon, or at once when there are many; not
  // while a client is served (a full collection stops the serving thread), unless memory is past its
  // bound.
  dropped(rows, bytes = 0) {
    this.droppedRows += rows;
    this.droppedBytes += bytes;
    if ((this.droppedRows >= COLLECT_ROWS || this.droppedBytes >= COLLECT_BYTES) && this.quiet()) {
      this.collect();
    } else if (this.droppedRows > 0 && this.collecting === null && !this.stopping) {
      this.collecting = setTimeout(() => {
        this.collecting = null;
        if (this.stopping) return;
        if (this.quiet()) this.collect();
        else this.dropped(0);
      }, COLLECT_MS);
      this.collecting.unref();
    }
  }

  collect() {
    if (this.collecting !== null) clearTimeout(this.collecting);
    this.collecting = null;
    this.droppedRows = 0;
    this.droppedBytes = 0;
    collectGarbage();
  }

  // Reads a cold execution's rows back from the store as its readers ask for them, as its query
  // gave them: the readers wait for chunks as they would for a running query's.
  warm(e) {
    // A read back that failed part-way is made again from the start: the rows it gave go.
    if (e.readBackError !== null && e.reload === null) {
      e.readBackError = null;
      this.dropRows(e);
      MemoryKeeper.releaseTexts(e);
    }
    if (!e.cold()) return;
    const reload = { stopped: false };
    e.chunks = [];
    e.chunkStarts = [];
    e.bytes = 0;
    e.allIn = false;
    e.wanted = 0;
    e.reload = reload;
    const rowCount = e.rowCount;
    let failed = null;
    e.loading = this.service.track(this.store.stream(e.id, async (next) => {
      let rows = 0;
      for (;;) {
        for (let ahead; !reload.stopped && e.chunks.length >= e.wanted + (ahead = this.policy.aheadChunks(e));) {
          await e.whenWanted(e.chunks.length - MemoryKeeper.resumeAt(ahead));
        }
        if (reload.stopped) return;
        const chunk = await next();
        if (reload.stopped) return;
        if (chunk === null) break;
        e.chunks.push(chunk);
        e.chunkStarts.push(rows);
        rows += chunk.rowCount;
        e.bytes += MemoryKeeper.weigh(e, chunk);
        for (const w of e.moreWaiters.splice(0)) w();
      }
      if (rows !== rowCount) throw new Error(`the result store gave ${rows} of ${rowCount} rows`);
    }).catch((err) => {
      if (reload.stopped || this.stopping) return;
      const first = String(err.message || err).split('\n')[0];
      process.stderr.write(`ombrel-local: reading ${e.id} back failed: ${first}\n`);
      failed = new Error(`The result of ${e.id} could not be read back from the result store: ${first}`);
    }).finally(() => {
      if (e.reload === reload) {
        e.reload = null;
        e.loading = null;
        if (failed === null) e.allIn = true;
        else e.readBackError = failed;
        for (const w of e.moreWaiters.splice(0)) w();
      }
    }));
  }

  // Whether an execution's texts are rendered whole into files, so that they no longer need its rows.
  static textsComplete(e) {
    return e.texts !== null && typeof e.texts.complete === 'function' && e.texts.complete();
  }

  // The rows of an execution leave memory: texts rendered whole keep only their files; texts that still
  // need the rows go, with the files they began.
  static releaseTexts(e) {
    if (MemoryKeeper.textsComplete(e)) {
      e.texts.release();
    } else if (e.texts !== null || e.textsMade !== null) {
      e.texts = null;
      e.textsMade = null;
      fs.rmSync(e.rowsDir, { recursive: true, force: true });
    }
  }

  // Stops reading an execution's rows back from the store.
  static stopReload(e) {
    if (e.reload === null) return;
    e.reload.stopped = true;
    e.reload = null;
    e.loading = null;
    e.stopWanted = true;
    e.wakeProducer();
    e.stopWanted = false;
  }

  // The chunks still ahead of its readers at which a query (or a read back) paused `ahead` chunks
  // ahead of them reads on: half the window, so that it reads on in a few long runs.
  static resumeAt(ahead) { return Math.ceil(ahead / 2); }

  // Whether rows of `e` went to a reader, or texts were begun of them: it cannot start afresh.
  static rowsServed(e) { return e.served || e.textsMade !== null || e.texts !== null; }

  // Paused queries whose results no client reads now leave the engine as the policy says (beyond one,
  // or past the budget of results in memory; all with `memoryWanted`, when a query found the engine's
  // memory full): given up, or drained into the store; one whose rows still render ahead of its
  // reader, or whose client may still come back, is looked at again a moment later. A query still
  // running for a client that has gone is given up as the policy says (see givesUpRunning); while
  // its client is there, it is looked at again a moment later.
  checkProducers(memoryWanted = false) {
    if (this.stopping) return;
    const paused = [];
    let later = false;
    for (const e of this.executions.values()) {
      if (e.finished() || e.paused || e.conn === null || !e.restartable || e.giveUpWanted || e.allIn) continue;
      const running = { served: MemoryKeeper.rowsServed(e), live: this.policy.live(e), runs: e.runs,
        awaitedHere: e.wanted > 0 || e.waiters.length > 0 || e.moreWaiters.length > 0 };
      if (this.policy.givesUpRunning(running)) e.requestGiveUp();
      // One given up should its client go is looked at again.
      else if (running.live && this.policy.givesUpRunning({ ...running, live: false })) later = true;
    }
    for (const e of this.executions.values()) {
      if (e.finished() || !e.paused || e.readers > 0 || e.drainRequested || e.undrainable || e.giveUpWanted) continue;
      if (e.textsPending || (e.texts !== null && typeof e.texts.busy === 'function' && e.texts.busy())) {
        later = true;
        continue;
      }
      if (this.policy.live(e)) later = true;
      paused.push({ id: e.id, readers: e.readers, lastRead: e.lastRead, left: e.left, awaited: e.awaited,
        askGap: e.askGap, askerGone: e.askerGone, everRead: e.everRead, bytes: e.bytes });
    }
    // Looked at again while left results wait for their drains: the process may pass the retire gate.
    if (this.retirePending()) later = true;
    if (later && this.recheck === null) {
      this.recheck = setTimeout(() => {
        this.recheck = null;
        this.checkProducers();
      }, RECHECK_MS);
      this.recheck.unref();
    }
    if (paused.length === 0) return;
    for (const id of this.policy.drains(paused, this.idleBytes(), memoryWanted)) {
      const e = this.executions.get(id);
      if (this.policy.givesUp({ served: MemoryKeeper.rowsServed(e), object: Boolean(e.outputLocation) })) e.requestGiveUp();
      else e.requestDrain();
    }
  }

  // The results of clients that have gone whose way into the store waits for its first turn: drains
  // of paused queries, and writes of results in memory past the budget whose clients went away in
  // the middle of an answer or closed the connection they read on (see OmbrelService.watchAsker): a
  // client that reads slowly keeps its result.
  pendingDrains() {
    const out = [];
    for (const e of this.executions.values()) {
      if (e.outputLocation || e.retireWanted || e.retired || this.policy.live(e)) continue;
      if (e.drainWaiting ? !e.finished() : MemoryKeeper.writeLeft(e)) out.push(e);
    }
    return out;
  }

  // Whether the client of `e` went away for certain: in the middle of an answer, or closing the
  // connection it read or asked on.
  static wentAway(e) { return e.left || e.askerGone; }

  // Whether a finished result whose client went away waits in memory for its write into the store.
  static writeLeft(e) {
    return e.writeWaiting && e.finished() && MemoryKeeper.wentAway(e) && !MemoryKeeper.busy(e);
  }

  // Past the retire gate (past the drain gate while a client's new query is `holding`), the least
  // recently read of the pendingDrains is retired (see Policy.drainToRetire): its store job is
  // withdrawn, and its query ends as given up (see retireLeft). Whether drains wait, so that the
  // process is weighed again a moment later.
  retirePending(holding = false) {
    if (this.stopping) return false;
    const pending = this.pendingDrains();
    if (pending.length === 0) return false;
    // At most one every RECHECK_MS: the memory of one retired goes back before the next is weighed.
    if (performance.now() - this.retiredAt < RECHECK_MS) return true;
    const id = this.policy.drainToRetire(pending.map((e) => ({ id: e.id, lastRead: e.lastRead })), this.rssMB(), holding);
    const e = id === null ? undefined : this.executions.get(id);
    if (e !== undefined && e.finished()) {
      // A result in memory whose write had not begun goes at once.
      this.retiredAt = performance.now();
      if (this.store.withdraw(e.id)) this.retireLeft(e, 'its write');
    } else if (e !== undefined) {
      this.retiredAt = performance.now();
      e.retireWanted = true;
      e.interrupted = true;
      // Its turn came meanwhile: it is drained after all.
      if (!this.store.withdraw(e.id)) {
        e.retireWanted = false;
        e.interrupted = false;
      }
    }
    return true;
  }

  // A result retired while its drain (or its write) waited: its query has ended (its connection
  // closed), its rows go, and reading it is the error of a result no longer kept. Its execution stays
  // known as succeeded.
  retireLeft(e, what = 'its drain') {
    if (!e.finished()) {
      e.retireWanted = false;
      e.interrupted = false;
      e.drainRequested = false;
      e.allIn = true;
      e.finish('SUCCEEDED');
    }
    e.storing = null;
    this.retireResult(e);
    e.retiredLeft = true;
    // Under the retire gate, it went while a new query waited for room (see roomToStart).
    const rss = Math.round(this.rssMB());
    const gate = rss < this.policy.retireGateMB ? `the drain gate, ${this.policy.drainGateMB} MB, while a new ` +
      'query waited for room' : `${this.policy.retireGateMB} MB`;
    process.stderr.write(`ombrel-local: the result of ${e.id} was retired while ${what} waited: ` +
      `${rss} MB resident, past ${gate}\n`);
  }

  // Whether results whose clients have gone are being drained into the store, or wait to be; or
  // results in memory past the budget are being written there, or wait to be.
  drainsPending() {
    for (const e of this.executions.values()) {
      if (this.policy.live(e)) continue;
      if (e.drainRequested ? !e.finished()
        : e.storing !== null && !e.stored && e.finished() && MemoryKeeper.wentAway(e)) return true;
    }
    return false;
  }

  // Resolves once a client's new query may start: at once, unless the process is past its gate while
  // results left by clients that have gone drain (see Policy.holdsStart); then once they have drained,
  // memory is back under the gate, or the policy's longest hold has passed. Clients that leave results
  // faster than the store writes them would otherwise take memory past any bound.
  async roomToStart(e) {
    const until = performance.now() + this.policy.startHoldMs();
    while (!this.stopping && !e.finished() && performance.now() < until &&
        this.policy.holdsStart(this.rssMB(), this.drainsPending())) {
      // Meanwhile the left results whose way into the store waits give way to it.
      this.retirePending(true);
      await new Promise((resolve) => { setTimeout(resolve, RSS_SAMPLE_MS); });
    }
  }

  // Bytes of the results in memory that no live client reads.
  idleBytes() {
    let bytes = 0;
    for (const e of this.executions.values()) if (e.chunks !== null && !this.policy.live(e)) bytes += e.bytes;
    return bytes;
  }

  // A query was given up (its connection is closed by its run): its rows go now, with what of them
  // went into the store. Its state as reported stays; `resume` runs it again, at once when a client
  // came for it while it was being given up.
  gaveUp(e) {
    if (e.retireWanted) {
      this.retireLeft(e);
      return;
    }
    this.dropRows(e);
    e.chunks = [];
    e.chunkStarts = [];
    // What its readers asked for stays (nothing of it was served: only a caller in this process that
    // waits for it asked): the run again reads that far.
    e.rowCount = 0;
    e.allIn = false;
    e.giveUpWanted = false;
    e.interrupted = false;
    e.drainRequested = false;
    if (e.stored || e.storing !== null) {
      e.stored = false;
      e.storing = null;
      if (!this.stopping) this.service.track(this.store.drop(e.id));
    }
    e.givenUpAt = Date.now();
    this.service.resultStream.forget(e.id);
    // The engine's memory that its query held (a sort's, say) goes back once its result is collected:
    // soon (a collection for each of many given up together would stop the serving thread as often).
    this.dropped(1);
    if (e.readers > 0 || e.waiters.length > 0 || e.moreWaiters.length > 0 || this.policy.live(e)) this.resume(e);
  }

  // A client came for a query given up: it runs again from its start, as it first ran.
  resume(e) {
    if (e.askerGone) {
      e.askerGone = false;
      e.askerTrusted = false;
    }
    if (e.givenUpAt === null || e.finished() || this.stopping || this.executions.get(e.id) !== e) return;
    e.givenUpAt = null;
    e.runs++;
    setImmediate(() => this.service.track(this.service.run(e, e.sql, e.use)));
  }

  // The rest of a paused result read from the query into the result store, chunk by chunk, with the
  // chunks in memory written first; afterwards the result is out of memory and is read back from the
  // store. Whether the query then succeeded (as readStream answers), or null when the store cannot
  // hold the result's types, before anything was read: it is then read on as before. A result object
  // that a client waits for takes the store before the drains of clients that have gone.
  async drainRest(e, result, succeeded) {
    let kept = null;
    // The chunks leave memory once the store's turn comes, unless the client came back meanwhile (a
    // reader waits, or it is there again): its query then reads on as before. A result that becomes
    // an object goes into the store in any case; nothing goes once the service stops.
    const begin = () => {
      e.drainWaiting = false;
      if (this.stopping || e.interrupted) return null;
      if (!e.outputLocation && !e.finished() && (e.readers > 0 || this.policy.live(e))) return null;
      e.chunkStarts = [];
      kept = e.chunks;
      // Texts that still need the chunks go; those rendered whole are files and stay.
      MemoryKeeper.releaseTexts(e);
      this.dropped(e.rowCount);
      drainedBytes += e.bytes;
      e.chunks = null;
      e.bytes = 0;
      return kept;
    };
    // The bytes of the chunks written, which a collection gives back once the write is done.
    let drainedBytes = 0;
    let done = null;
    e.draining = new Promise((resolve) => { done = resolve; });
    let read = false;
    let failed = false;
    const next = async () => {
      read = true;
      if (this.stopping || e.interrupted) {
        failed = true;
        return null;
      }
      const chunk = await result.fetchChunk();
      if (!chunk || chunk.rowCount === 0 || e.finished() || this.stopping) {
        if (e.finished() || this.stopping) failed = true;
        return null;
      }
      e.rowCount += chunk.rowCount;
      drainedBytes += MemoryKeeper.weigh(e, chunk);
      return chunk;
    };
    const priority = e.outputLocation && this.policy.live(e) ? ResultStore.CLIENT : ResultStore.DRAIN;
    try {
      e.drainWaiting = true;
      e.storing = this.store.saveStream(e.id, e.duckTypes(), begin, next, { priority });
      if (await e.storing === false) {
        e.storing = null;
        e.drainRequested = false;
        return null;
      }
      e.stored = true;
      this.trimStore();
      return !failed && succeeded();
    } catch (err) {
      e.storing = null;
      // Retired while it waited (see retirePending): readStream ends it as given up.
      if (e.retireWanted) return null;
      if (!read && !this.stopping) {
        // Its types are not for the store: the result is read into memory after all.
        process.stderr.write(`ombrel-local: the result of ${e.id} stays in memory: ${String(err.message || err).split('\n')[0]}\n`);
        if (kept !== null) {
          e.bytes = 0;
          e.rowCount = 0;
          e.chunks = [];
          for (const chunk of kept) e.addChunk(chunk);
        }
        e.drainRequested = false;
        e.undrainable = true;
        return null;
      }
      if (this.stopping) return false;
      throw err;
    } finally {
      e.drainWaiting = false;
      if (drainedBytes > 0 && e.chunks === null) this.dropped(0, drainedBytes);
      e.draining = null;
      done();
    }
  }
}

module.exports = { MemoryKeeper };
