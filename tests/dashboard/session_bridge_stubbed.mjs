// Runs session bridge scripts, each in a fresh JavaScript context whose location, sessionStorage
// and fetch are recording stand-ins, and prints what each script did.
//
// Standard input: a JSON array of runs, each {"script": text, "origin": page origin,
// "storage": {item: value}, "fetch": status number or "reject", "storageThrows": bool,
// "replaceThrows": bool}. Standard output: a JSON array with one outcome per run,
// {"fetches": [{url, init, args}], "replaced": [url], "storage": {...}, "escaped": text or null,
// "unhandled": [text]}.
import { readFileSync } from "node:fs";
import vm from "node:vm";

let current = null;
process.on("unhandledRejection", (reason) => current?.unhandled.push(String(reason)));

async function run(scenario) {
  const outcome = { fetches: [], replaced: [], storage: {}, escaped: null, unhandled: [] };
  current = outcome;
  const items = new Map(Object.entries(scenario.storage ?? {}));
  const storage = {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    removeItem: (key) => items.delete(key),
  };
  const context = {
    location: {
      origin: scenario.origin,
      replace(url) {
        if (scenario.replaceThrows) throw new Error("replace refused");
        outcome.replaced.push(url);
      },
    },
    fetch(url, init) {
      outcome.fetches.push({ url, init: JSON.parse(JSON.stringify(init ?? null)), args: arguments.length });
      if (scenario.fetch === "reject") return Promise.reject(new TypeError("Failed to fetch"));
      return Promise.resolve({ status: scenario.fetch, ok: scenario.fetch >= 200 && scenario.fetch < 300 });
    },
  };
  Object.defineProperty(context, "sessionStorage", {
    get() {
      if (scenario.storageThrows) throw new Error("SecurityError: storage is disabled");
      return storage;
    },
  });
  try {
    vm.runInNewContext(scenario.script, context, { filename: "bridge.js" });
  } catch (error) {
    outcome.escaped = String(error);
  }
  // Let the answer's callbacks run, and any rejection they leave be reported.
  await new Promise((resolve) => setTimeout(resolve, 10));
  outcome.storage = Object.fromEntries(items);
  return outcome;
}

const outcomes = [];
for (const scenario of JSON.parse(readFileSync(0, "utf8"))) outcomes.push(await run(scenario));
process.stdout.write(JSON.stringify(outcomes));
