// node's odbc package (npm, built from source): cursors over the 10,000-row table "items" with
// fetchSize 1, 2 and 1000, and a plain query. With fetchSize > 1 node-odbc binds a block of
// rows and reads each row of it with SQLSetPos(SQL_POSITION) and SQLGetData.
//
// Run by node_cursor.sh with NODE_PATH at the installed package and the DSN "models".
'use strict';
const odbc = require('odbc');

const rows = Number(process.env.MODELS_ROWS);
const connStr =
  `DSN=models;UID=${process.env.KYVO_USER};PWD=${process.env.KYVO_PASSWORD}`;
const failures = [];
function check(what, cond, detail) {
  if (!cond) failures.push(`${what}: ${detail}`);
}

// count(*) and other BIGINT values arrive as BigInt, which JSON.stringify refuses.
function show(value) {
  return JSON.stringify(value, (_, v) => (typeof v === 'bigint' ? `${v}n` : v));
}

function expected(i) {
  return { id: i, name: `item-${i}`, price: (i * 1.25).toFixed(2) };
}

async function readCursor(connection, fetchSize) {
  const cursor = await connection.query(
    'SELECT id, name, price FROM items ORDER BY id', { cursor: true, fetchSize });
  let seen = 0;
  let calls = 0;
  // Bounded: one fetch per block plus the final empty one.
  while (!cursor.noData && calls < rows / fetchSize + 2) {
    const block = await cursor.fetch();
    calls += 1;
    check(`fetchSize ${fetchSize} block size`, block.length <= fetchSize, block.length);
    for (const row of block) {
      seen += 1;
      const want = expected(seen);
      const got = { id: Number(row.id), name: row.name, price: Number(row.price).toFixed(2) };
      if (show(got) !== show(want)) {
        check(`fetchSize ${fetchSize} row ${seen}`, false,
              `${show(got)} != ${show(want)}`);
        return;
      }
    }
  }
  await cursor.close();
  check(`fetchSize ${fetchSize} rows`, seen === rows, seen);
}

async function main() {
  const connection = await odbc.connect(connStr);
  try {
    for (const fetchSize of [1, 2, 1000]) {
      await readCursor(connection, fetchSize);
    }
    const result = await connection.query('SELECT count(*) AS n FROM items WHERE id <= ?', [10]);
    check('query with a parameter', result.length === 1 && Number(result[0].n) === 10,
          show(result));
    check('result columns', result.columns && result.columns[0].name === 'n',
          show(result.columns));
  } finally {
    await connection.close();
  }
}

main().then(() => {
  for (const f of failures) console.log(`FAIL: ${f}`);
  console.log(`node odbc: ${failures.length} failures`);
  process.exit(failures.length ? 1 : 0);
}, (error) => {
  console.log(`FAIL: ${error.message} ${show(error.odbcErrors || [])}`);
  process.exit(1);
});
