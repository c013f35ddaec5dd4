// Node's built-in WHATWG URL on the same corpus as url_parse_bench.cpp; prints ns per URL.
// Usage: node url_parse.mjs ROUNDS CORPUS.json...
import { readFileSync } from 'node:fs';

const [rounds, ...files] = process.argv.slice(2);
const corpus = [];
for (const file of files) {
  for (const item of JSON.parse(readFileSync(file, 'utf8'))) {
    if (Array.isArray(item)) corpus.push([item[0], item[1] ?? undefined]);
    else if (item && typeof item === 'object') corpus.push([item.input, item.base ?? undefined]);
  }
}

// Inputs that do not parse go through URL.canParse, which runs the same parser without the cost
// of throwing and catching an exception, so Node is timed on parsing alone.
const parses = corpus.map(([input, base]) => URL.canParse(input, base));
let sink = 0;
function oneRound() {
  for (let i = 0; i < corpus.length; i++) {
    const [input, base] = corpus[i];
    if (parses[i]) sink += new URL(input, base).protocol.length;
    else sink += URL.canParse(input, base) ? 1 : 0;
  }
}
for (let i = 0; i < 20; i++) oneRound();
const start = process.hrtime.bigint();
for (let r = 0; r < Number(rounds); r++) oneRound();
const ns = Number(process.hrtime.bigint() - start);
console.log(`node ${process.version}: ${corpus.length} URLs x ${rounds} rounds (checksum ${sink})`);
console.log((ns / (Number(rounds) * corpus.length)).toFixed(1));
