#!/usr/bin/env node
// Writes tests/fixtures/tokens/corpus.json: a mixed corpus (English prose, code, emoji, CJK and
// other scripts, long runs of spaces, digits and punctuation, contractions, control characters)
// with the token ids that the reference cl100k_base tokenizer gives for every document, and the
// token count of each document's JSON string form ("/" written "\/").
//
// The corpus is generated from a fixed seed, so running this again gives the same file. It needs
// the reference tokenizer from the npm registry, installed outside the repository:
//   cd "$(mktemp -d)" && npm install tiktoken@1.0.22 &&
//   NODE_PATH="$PWD/node_modules" node /path/to/repo/scripts/make-token-fixtures.js
'use strict';
const fs = require('fs');
const path = require('path');

const main = require.resolve('tiktoken');
const version = JSON.parse(fs.readFileSync(path.join(path.dirname(main), 'package.json'))).version;
if (version !== '1.0.22') throw new Error(`tiktoken ${version} found, 1.0.22 wanted`);
const { get_encoding } = require('tiktoken');

// mulberry32: small, seeded, reproducible across Node versions.
let seed = 0x7a5c1e;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const between = (low, high) => low + Math.floor(random() * (high - low + 1));
const repeat = (count, make) => Array.from({ length: count }, (_, i) => make(i));

const subjects = ['I', 'You', 'We', 'They', 'She', 'He', 'The team', 'Our parser', 'The old server',
  'My neighbour', 'Nobody', 'Everyone here', 'The compiler', 'A small bird', 'The committee'];
const contractions = ["I'm", "you're", "they've", "we'll", "she'd", "it's", "don't", "can't",
  "won't", "isn't", "wasn't", "they'd", "I've", "you'll", "he's", "that's", "DON'T", "I'M",
  "They'Re", "WE'LL", "it'S", "o'clock", "rock'n'roll", "ma'am", "y'all", "it’s", "don’t"];
const verbs = ['writes', 'reads', 'counts', 'ships', 'rewrites', 'measures', 'breaks', 'fixes',
  'forgets', 'remembers', 'tokenizes', 'compiles', 'refactors', 'documents', 'questions'];
const objects = ['the report', 'every test', 'a long letter', 'the quarterly numbers',
  'seventeen tokens', 'the byte-pair merges', 'an unusual word', 'the README', 'each request',
  'the cache', 'a half-finished poem', 'the weather forecast', 'user input', 'the database'];
const tails = ['before lunch', 'on Tuesdays', 'without asking', 'twice a day', 'in production',
  'under pressure', 'for no reason at all', 'when nobody is looking', 'at 3:45 p.m.',
  'since 1987', 'in less than 0.25 seconds', 'with 12,345 retries', 'on 2024-02-29'];
const enders = ['.', '.', '.', '!', '?', '...', '?!', ';', ' :)', '.”', '."'];

function sentence() {
  const opener = random() < 0.3 ? `${pick(contractions)} sure ` : '';
  let text = `${opener}${pick(subjects)} ${pick(verbs)} ${pick(objects)} ${pick(tails)}`;
  if (random() < 0.35) text += `, and ${pick(contractions).toLowerCase()} ${pick(objects)}`;
  if (random() < 0.2) text = `"${text}"`;
  if (random() < 0.1) text = text.toUpperCase();
  return text + pick(enders);
}
const paragraph = () => repeat(between(3, 8), sentence).join(' ');

const prose = [
  'The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs!',
  "It's been a long day, hasn't it? We'd planned to leave at six; instead we're still here.",
  "Mr. O'Neil's e-mail (sent 11/03/2021 at 09:15) said: \"Don't forget the 2nd draft.\"",
  'Well-known facts: water boils at 100 °C, light travels ~299,792,458 m/s, and π ≈ 3.14159.',
  'Résumé, naïve, café, jalapeño, façade, coöperate, Zürich, São Paulo, Kraków, Ångström.',
];

const codeSamples = [
  `#include <iostream>\n#include <vector>\n\nint main(int argc, char **argv) {\n    std::vector<int> values{1, 2, 3, 42};\n    for (const auto &v : values) {\n        if (v % 2 == 0 && v != 0) {\n            std::cout << "even: " << v << '\\n';\n        }\n    }\n    return argc > 1 ? 0 : -1;\n}\n`,
  `def fibonacci(n: int) -> list[int]:\n    """Return the first n Fibonacci numbers."""\n    a, b = 0, 1\n    out = []\n    for _ in range(n):\n        out.append(a)\n        a, b = b, a + b\n    return out\n\n\nif __name__ == "__main__":\n    print(fibonacci(10))  # [0, 1, 1, 2, 3, 5, 8, 13, 21, 34]\n`,
  `const fetchJson = async (url) => {\n\tconst res = await fetch(url, { headers: { 'Accept': 'application/json' } });\n\tif (!res.ok) throw new Error(\`HTTP \${res.status}\`);\n\treturn res.json();\n};\n// TODO: retry with exponential back-off\n`,
  `{\n  "name": "example",\n  "version": "1.2.3",\n  "scripts": { "test": "jest --coverage", "build": "tsc -p ." },\n  "paths": ["src/**/*.ts", "C:\\\\Users\\\\me\\\\file.txt"],\n  "ratio": 0.000123, "enabled": true, "nothing": null\n}\n`,
  `#!/usr/bin/env bash\nset -euo pipefail\nfor f in /var/log/*.log; do\n  grep -E '^[0-9]{4}-[0-9]{2}-[0-9]{2}' "$f" | awk '{print $1, $NF}' >> /tmp/out.txt\ndone\necho "done: $(wc -l < /tmp/out.txt) lines"\n`,
  `SELECT u.id, u.name, COUNT(o.id) AS orders\nFROM users u\nLEFT JOIN orders o ON o.user_id = u.id\nWHERE u.created_at >= '2023-01-01'\nGROUP BY u.id, u.name\nHAVING COUNT(o.id) > 5\nORDER BY orders DESC;\n`,
  `<div class="card">\n  <h2>Title &amp; subtitle</h2>\n  <p style="color:#ff0000">Hello, <b>world</b>!</p>\n  <a href="https://example.com/path?query=1&lang=en#top">link</a>\n</div>\n`,
  `fn main() {\n    let words: Vec<&str> = "a b c".split_whitespace().collect();\n    println!("{:?} {}", words, words.len());\n    let x = 0xFF_u8 as u32 + 1_000_000;\n}\n`,
];

const emoji = ['🙂', '👍🏽', '👨‍👩‍👧‍👦', '🏳️‍🌈', '🇯🇵', '🇺🇸', '❤️', '🔥', '✨', '🎉', '🤖', '🧠', '1️⃣',
  '👩🏿‍💻', '🫠', '🥲', '😂😂😂', '🐍', '🦀', '☕', '⭐️', '🚀', '🧑‍🚀', '🏴󠁧󠁢󠁳󠁣󠁴󠁿'];
const cjk = ['中文字符测试', '今天天气很好，我们去公园散步吧。', '机器学习与自然语言处理',
  '日本語のテキストです。カタカナとひらがな、そして漢字。', '東京都渋谷区', 'トークナイザーのテスト',
  '한국어 문장도 포함합니다.', '안녕하세요, 세계!', '我爱北京天安门　（全角空格）',
  '「引用」と『二重引用』、・・・', '１２３４５６７８９０ＡＢＣ', '繁體中文：電腦與網際網路'];
const otherScripts = ['Ελληνικά: Καλημέρα κόσμε', 'Русский: Привет, мир! Съешь же ещё этих булок.',
  'العربية: مرحبا بالعالم ١٢٣٤', 'עברית: שלום עולם', 'हिन्दी: नमस्ते दुनिया', 'ไทย: สวัสดีชาวโลก',
  'Tiếng Việt: Xin chào thế giới', 'Türkçe: İstanbul’da ıslak ığdır', 'Deutsch: Straße, Maß, Größe',
  'Polski: Zażółć gęślą jaźń', 'Čeština: Příliš žluťoučký kůň'];
const punctuation = ['!!!', '???', '...', '---', '===', '***', '~~~', '<<>>', '(((', ')))', '{}[]',
  '#@$%^&*', '||', '//', '\\\\', '::', ';;', '->', '=>', '!=', '<=', '`', '"\'"', '…', '—', '–',
  '«»', '¿¡', '§¶', '©®™', '±×÷', '°′″'];
const whitespace = [' ', '  ', '\t', '\n', '\r\n', '\n\n', ' \n', '\u00a0', '\u3000', '\u2003', '\t\t'];

function mixedLine() {
  return repeat(between(4, 12), () => {
    const r = random();
    if (r < 0.3) return pick(subjects.concat(objects));
    if (r < 0.45) return pick(emoji);
    if (r < 0.6) return pick(cjk);
    if (r < 0.7) return pick(otherScripts);
    if (r < 0.8) return pick(punctuation);
    if (r < 0.9) return String(between(0, 10 ** between(1, 9)));
    return pick(contractions);
  }).join(pick([' ', ' ', ' ', '', '  ', '\t']));
}

const digits = (n) => repeat(n, () => String(between(0, 9))).join('');
const letters = (n, alphabet) => repeat(n, () => pick(alphabet)).join('');

const documents = [];
const add = (name, text) => documents.push({ name: `${name}-${documents.length}`, text });

prose.forEach((p) => add('prose', p));
for (let i = 0; i < 40; ++i) add('prose', repeat(between(1, 3), paragraph).join('\n\n'));
codeSamples.forEach((c) => add('code', c));
for (let i = 0; i < 8; ++i) add('code', codeSamples.map((c) => c.replace(/    /g, pick(['  ', '\t', '        ']))).join('\n'));
for (let i = 0; i < 20; ++i) add('mixed', repeat(between(5, 15), mixedLine).join('\n'));
for (let i = 0; i < 6; ++i) add('emoji', repeat(between(20, 60), () => pick(emoji) + (random() < 0.4 ? ' ' : '')).join(''));
for (let i = 0; i < 6; ++i) add('cjk', repeat(between(15, 40), () => pick(cjk)).join(pick(['', '。', ' ', '\n'])));
for (let i = 0; i < 4; ++i) add('scripts', repeat(between(10, 25), () => pick(otherScripts)).join('\n'));

// Runs of spaces: short, around the merge boundaries, and long enough for the long-piece path.
for (const n of [1, 2, 3, 7, 15, 16, 17, 31, 64, 79, 80, 81, 127, 128, 129, 130, 200, 255, 256, 1000, 2500])
  add('spaces', `start${' '.repeat(n)}end\n${' '.repeat(n)}\n${' '.repeat(n)}indented`);
add('spaces', repeat(200, () => ' '.repeat(between(0, 40)) + pick(['x', '', '\n', '\t', 'word'])).join(''));
add('whitespace', repeat(400, () => pick(whitespace) + (random() < 0.5 ? pick(subjects) : '')).join(''));
add('whitespace', 'trailing spaces   \nand tabs\t\t\nCRLF line\r\nbare CR\rnext\u000b\u000cform feed\n' +
  '\u2028line separator\u2029paragraph separator\u0085next line\u200bzero width\ufeffBOM');

// Digits: single numbers of every length up to 40, then long runs and numbers in context.
for (let n = 1; n <= 40; ++n) add('digits', digits(n));
for (const n of [99, 100, 101, 333, 1000, 3000]) add('digits', digits(n));
add('digits', repeat(300, () => pick(['', '-', '+', '$', '€']) + digits(between(1, 12)) +
  pick(['', '.', ',', '%', 'px', 'kg', 'th', 'e10', '']) + pick([' ', ', ', '\n', '/', ':'])).join(''));
add('digits', 'Arabic-Indic ٠١٢٣٤٥٦٧٨٩, Devanagari ०१२३४५६७८९, full-width ０１２３, superscripts ²³¹, fractions ½¼¾, Roman Ⅻ');

// Punctuation and symbol runs, including ones longer than the long-piece threshold.
for (const n of [3, 40, 127, 129, 300]) add('punct', `${'='.repeat(n)}\n${'-'.repeat(n)}\n${'*#'.repeat(n)}\n`);
add('punct', repeat(600, () => pick(punctuation) + (random() < 0.3 ? ' ' : '')).join(''));
add('punct', '| a | b |\n|---|---|\n| 1 | 2 |\n\n> quote\n\n- [ ] task\n- [x] done\n\n```js\nx => x * 2\n```\n');
add('urls', repeat(60, () => `https://example.com/${letters(between(3, 10), 'abcdefghijklmnop'.split(''))}/` +
  `${digits(between(1, 5))}?q=${letters(4, 'xyz'.split(''))}&n=${digits(2)}#frag`).join(' '));

// Contractions in every case, with straight and curly apostrophes.
add('contractions', repeat(300, () => pick(contractions) + pick([' ', ' ', '\n', ', '])).join(''));
add('contractions', "'s 'S 't 'T 're 'RE 'Re 've 'VE 'm 'M 'll 'LL 'd 'D ''s '''t x's X'S ’s 'ſ 'K");

// Long words and unbroken letters: pieces well past the merge-scan limit.
for (const n of [50, 128, 129, 200, 500]) add('longword', letters(n, 'abcdefghij'.split('')));
add('longword', 'a'.repeat(1000) + ' ' + 'ab'.repeat(300) + ' ' + 'Ж'.repeat(150) + ' ' + '漢'.repeat(100));
add('longword', 'Pneumonoultramicroscopicsilicovolcanoconiosis Supercalifragilisticexpialidocious ' +
  'Rindfleischetikettierungsüberwachungsaufgabenübertragungsgesetz');

// Special-token markers are plain text to the ordinary encoding.
add('special', 'Before <|endoftext|> after <|fim_prefix|>x<|fim_middle|>y<|fim_suffix|> and <|endofprompt|>.');

// Control characters, quotes, backslashes and solidi: what the JSON form has to escape.
add('escapes', 'tab\there, newline\nthere, quote " and \\ backslash, a/b/c, \u0001\u0002\u001f\u007f, \b\f\r done');
add('escapes', repeat(100, () => pick(['\\n', '\\', '/', '"', '\n', '\t', '\u0000', '\u0007', 'path/to/file', 'C:\\dir'])).join(''));

// Combining marks, joiners, variation selectors, bidirectional marks.
add('combining', 'e\u0301 a\u0308 n\u0303 \u0915\u093f \u200d\u200c \ufe0f \u202eRTL\u202c \u2066iso\u2069 Z\u0351\u0352\u0353algo');

// A large piece of generated prose to reach the corpus size.
add('prose', repeat(120, paragraph).join('\n\n'));

const encoding = get_encoding('cl100k_base');
const records = documents.map(({ name, text }) => {
  const ids = Array.from(encoding.encode_ordinary(text));
  const json = JSON.stringify(text).replace(/\//g, '\\/');
  return { name, text, ids, jsonTokens: encoding.encode_ordinary(json).length };
});
encoding.free();

const bytes = records.reduce((sum, r) => sum + Buffer.byteLength(r.text, 'utf8'), 0);
const tokens = records.reduce((sum, r) => sum + r.ids.length, 0);
const out = path.join(__dirname, '..', 'tests', 'fixtures', 'tokens', 'corpus.json');
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, `{"encoding":"cl100k_base","reference":"tiktoken ${version}","documents":[\n` +
  records.map((r) => JSON.stringify(r)).join(',\n') + '\n]}\n');
console.log(`${records.length} documents, ${bytes} bytes of text, ${tokens} tokens -> ${out}`);
