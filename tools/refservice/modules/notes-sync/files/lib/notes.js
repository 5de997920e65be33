module.exports.notes = ["장보기", "회의 메모", "읽을 책"];
