// A sample module: reports its start on both streams, then a heartbeat every few seconds.
const api = process.env.LUMADECK_API_URL || "(none)";
const hasToken = Boolean(process.env.LUMADECK_TOKEN);
console.log(`pulse: started (pid ${process.pid})`);
console.log(`pulse: service ${api}`);
console.error(`pulse: token ${hasToken ? "present" : "missing"}`);
console.error("pulse: 경고 예시 — 표준 오류 줄");
let beat = 0;
setInterval(() => {
  beat += 1;
  console.log(`pulse: heartbeat ${beat}`);
}, 3000);
