// The page's own count of the native commands it sent and of the answers it took in, so that a test
// can wait until an answer has been applied instead of guessing a delay.

/**
 * Installs the count in the page before its scripts run. An answer counts once every step the page
 * chains to it has run: they are promise reactions, which all run before the timer task that counts it.
 */
export function countCommands(page) {
  return page.addInitScript(() => {
    const sent = {};
    const settled = {};
    const real = window.fetch.bind(window);
    window.__commands = { sent, settled };
    window.fetch = async (input, init) => {
      const name = String(input).split("/ipc/")[1];
      if (!name) return real(input, init);
      sent[name] = (sent[name] ?? 0) + 1;
      const count = () => setTimeout(() => (settled[name] = (settled[name] ?? 0) + 1), 0);
      let response;
      try {
        response = await real(input, init);
      } catch (error) {
        count();
        throw error;
      }
      const json = response.json.bind(response);
      response.json = () => json().finally(count);
      return response;
    };
  });
}

/** How many calls of the command the page has sent. */
export const sent = (page, name) => page.evaluate((n) => window.__commands.sent[n] ?? 0, name);

/** Waits until every call of the command sent so far has been answered and its answer applied. */
export const commandsSettled = (page, name) =>
  page.waitForFunction((n) => (window.__commands.settled[n] ?? 0) === (window.__commands.sent[n] ?? 0), name);
