// Drives Debian's Chromium (through playwright-core) as the dashboard window: the session bridge
// script is installed at document start of every page load, the way the launcher's shell installs
// it, and the dashboard is served by the reference service. Prints what happened as JSON.
//
// Standard input: {"dashboard": "http://inkrider.localhost:PORT", "other": another origin of the
// same service, "runs": [{"scenario": name, "script": the bridge script}]}. Standard output: an
// object with each scenario's observations under its name ({"error": text} when it broke).
// One browser serves every run, each run in a browser context of its own.
//
// The browser starts on a fresh temporary profile, as the page tests start it. The pages of one
// scenario share a browser context (one cookie jar, as the launcher's windows do); each page has
// a session storage of its own, as each launcher window has.
import { readFileSync } from "node:fs";
import { launchBrowser } from "../../ui/tests/harness.mjs";

const WEB_SESSION = "/api/v1/agent/web-session";
const SETTLE_MS = 400; // time for a bridge that should not post to show that it does not

const input = JSON.parse(readFileSync(0, "utf8"));
const browser = await launchBrowser();

// A window of the launcher: a page with the bridge and a log of its web-session requests.
async function openWindow(context, script) {
  const page = await context.newPage();
  await page.addInitScript({ content: script });
  const posts = [];
  page.on("request", (request) => {
    if (new URL(request.url()).pathname === WEB_SESSION) {
      posts.push({
        method: request.method(),
        origin: new URL(request.url()).origin,
        authorization: request.headers()["authorization"] ?? null,
        body: request.postData(),
      });
    }
  });
  return { page, posts };
}

async function pageState(page) {
  return page.evaluate(() => ({
    url: location.href,
    account: document.querySelector("#account")?.textContent ?? null,
    signIn: document.querySelector("#signin") !== null,
    item: sessionStorage.getItem("__kavelo_bridged"),
    historyLength: history.length,
  }));
}

const settle = (page) => page.waitForTimeout(SETTLE_MS);
const signedIn = (page) => page.waitForSelector("#account", { timeout: 10000 });
const webSessionAnswer = (page) =>
  page.waitForResponse((response) => new URL(response.url()).pathname === WEB_SESSION);

const scenarios = {
  // The exchange succeeds: "/" comes back signed in, and a reload does not post again.
  async success(context, script) {
    const { page, posts } = await openWindow(context, script);
    await page.goto(`${input.dashboard}/`);
    await signedIn(page);
    const afterExchange = await pageState(page);
    await page.reload();
    await settle(page);
    return { posts, afterExchange, afterReload: await pageState(page) };
  },

  // The service refuses the token: its sign-in page stays, and a reload does not post again.
  async refused(context, script) {
    const { page, posts } = await openWindow(context, script);
    const answer = webSessionAnswer(page);
    await page.goto(`${input.dashboard}/`);
    const status = (await answer).status();
    await settle(page);
    const afterAnswer = await pageState(page);
    await page.reload();
    await settle(page);
    return { posts, status, afterAnswer, afterReload: await pageState(page) };
  },

  // The first request never reaches the service: the next load posts again and signs in.
  async networkFailure(context, script) {
    const { page, posts } = await openWindow(context, script);
    let cut = 0;
    await page.route(`**${WEB_SESSION}`, (route) => (cut++ === 0 ? route.abort() : route.continue()));
    await page.goto(`${input.dashboard}/`);
    await settle(page);
    const afterFailure = await pageState(page);
    await page.reload();
    await signedIn(page);
    return { posts, afterFailure, afterRetry: await pageState(page) };
  },

  // A page of another origin in the same window gets no request, before or after bridging.
  async otherOrigin(context, script) {
    const { page, posts } = await openWindow(context, script);
    await page.goto(`${input.other}/`);
    await settle(page);
    const before = await pageState(page);
    await page.goto(`${input.dashboard}/`);
    await signedIn(page);
    await page.goto(`${input.other}/`);
    await settle(page);
    return { posts, before, after: await pageState(page) };
  },

  // A window closed and opened again bridges afresh: its session storage is new.
  async reopened(context, script) {
    const first = await openWindow(context, script);
    await first.page.goto(`${input.dashboard}/`);
    await signedIn(first.page);
    await first.page.close();
    const second = await openWindow(context, script);
    await second.page.goto(`${input.dashboard}/`);
    await signedIn(second.page);
    await settle(second.page);
    return { firstPosts: first.posts, secondPosts: second.posts, state: await pageState(second.page) };
  },
};

const outcomes = {};
try {
  for (const { scenario, script } of input.runs) {
    const context = await browser.newContext();
    try {
      outcomes[scenario] = await scenarios[scenario](context, script);
    } catch (error) {
      outcomes[scenario] = { error: String(error.stack ?? error) };
    } finally {
      await context.close();
    }
  }
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(outcomes));
