// A sample module: pretends to synchronise notes, writing progress and an occasional warning.
const { notes } = require("./lib/notes.js");
console.log("notes-sync: started");
console.log(`notes-sync: ${notes.length} notes to check`);
console.error("notes-sync: 동기화 서버 응답이 느립니다");
let round = 0;
setInterval(() => {
  round += 1;
  console.log(`notes-sync: round ${round} done`);
  if (round % 3 === 0) console.error(`notes-sync: round ${round} skipped one note`);
}, 4000);
