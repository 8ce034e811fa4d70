// Native commands watched or answered in the browser through `page.route`: the harness logs only
// shell-service calls, so these are how tests see which commands the page sent and with what.

const argsOf = (route) => JSON.parse(route.request().postData() ?? "{}");
const holdTest = (hold) => (typeof hold === "function" ? hold : () => Boolean(hold));

/**
 * Answers a native command in the browser instead of the harness. `answer(args, n)` gives the
 * value of the n-th call (from 0), or throws a text to refuse. `hold` is a boolean or
 * `(args, n) => boolean`: a held call waits in `held` until its release is called. Logs the
 * arguments of every call.
 */
export async function routeCommand(page, harness, name, answer, { hold = false } = {}) {
  const log = [];
  const held = [];
  const holds = holdTest(hold);
  await page.route(`${harness.origin}/ipc/${name}`, async (route) => {
    const args = argsOf(route);
    const n = log.push(args) - 1;
    const reply = () => {
      let envelope;
      try {
        envelope = { ok: true, value: answer(args, n) };
      } catch (error) {
        envelope = { ok: false, error: String(error) };
      }
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(envelope) });
    };
    if (holds(args, n)) held.push(reply);
    else await reply();
  });
  return { log, held };
}

/**
 * Lets the harness answer a native command, logging the arguments. A call for which `hold` (as in
 * `routeCommand`) is true waits in `held` until its release is called, then goes on to the harness.
 */
export async function passCommand(page, harness, name, { hold = false } = {}) {
  const log = [];
  const held = [];
  const holds = holdTest(hold);
  await page.route(`${harness.origin}/ipc/${name}`, async (route) => {
    const args = argsOf(route);
    const n = log.push(args) - 1;
    const pass = () => route.continue();
    if (holds(args, n)) held.push(pass);
    else await pass();
  });
  return { log, held };
}

/** The arguments of every call of a native command, which the harness answers. */
export async function spyCommand(page, harness, name) {
  return (await passCommand(page, harness, name)).log;
}
