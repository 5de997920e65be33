// A sample module: announces made-up weather every few seconds.
const skies = ["맑음", "흐림", "비", "눈"];
console.log("weather-feed: started");
console.error("weather-feed: 실제 날씨가 아닌 예시 데이터입니다");
let tick = 0;
setInterval(() => {
  const sky = skies[tick % skies.length];
  tick += 1;
  console.log(`weather-feed: 서울 ${sky}, ${10 + (tick % 7)}°C`);
}, 5000);
