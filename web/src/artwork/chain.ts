// One command's calls in a row. The native side does not keep request order, so two overlapping
// probes (or indexes) could be answered in either order; here a call requested while one runs
// waits, a newer request replaces the waiting one, and only the latest requested call's answer is
// applied.

export type CallOutcome<R> = { ok: true; value: R } | { ok: false; error: unknown };

interface Requested<C> {
  context: C;
  notices: boolean;
  /** The promises of this request and of every request it replaced. */
  settle: (() => void)[];
}

export class LatestCallChain<C, R> {
  private running = false;
  private waiting: Requested<C> | null = null;

  /**
   * `call` sends the command for a request's context; `finish` applies an outcome, and is only
   * given the outcome of a call that no later request has replaced.
   */
  constructor(
    private readonly call: (context: C) => Promise<R>,
    private readonly finish: (context: C, outcome: CallOutcome<R>, notices: boolean) => void,
  ) {}

  /** Resolves once this request, or the later one that replaced it, has been finished. */
  request(context: C, notices: boolean): Promise<void> {
    return new Promise((resolve) => {
      const next: Requested<C> = { context, notices, settle: [resolve] };
      if (this.waiting) this.handOver(this.waiting, next);
      this.waiting = next;
      if (!this.running) void this.run();
    });
  }

  /** True while a call runs or waits. */
  get busy(): boolean {
    return this.running;
  }

  // A replaced request's notices pass on, so that its busy overlay still ends with a notice; its
  // caller is answered when the replacing request is.
  private handOver(from: Requested<C>, to: Requested<C>): void {
    to.notices ||= from.notices;
    to.settle.unshift(...from.settle);
  }

  private async run(): Promise<void> {
    this.running = true;
    while (this.waiting) {
      const current = this.waiting;
      this.waiting = null;
      let outcome: CallOutcome<R>;
      try {
        outcome = { ok: true, value: await this.call(current.context) };
      } catch (error) {
        outcome = { ok: false, error };
      }
      if (this.waiting) {
        this.handOver(current, this.waiting);
        continue;
      }
      try {
        this.finish(current.context, outcome, current.notices);
      } catch (error) {
        // A fault in applying one answer must not stop the calls after it; it still surfaces.
        queueMicrotask(() => {
          throw error;
        });
      } finally {
        for (const settle of current.settle) settle();
      }
    }
    this.running = false;
  }
}
