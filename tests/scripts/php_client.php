<?php
// PHP from Debian's php8.2-odbc as web applications use the driver, against kyvo-local.
//   php php_client.php odbc   odbc_* functions through the DSN: odbc_prepare/odbc_execute with
//                             parameters, odbc_tables/odbc_columns, a 100,000-character value
//                             written as a parameter and read back whole, SQL errors
//   php php_client.php pdo    PDO_ODBC with a connection string naming the driver (no DSN):
//                             prepared statements with integer, text and NULL parameters,
//                             named placeholders, re-execution, the long value
// Connection details come from the environment set up by php_client.sh.

error_reporting(E_ALL);
$mode = $argv[1] ?? 'odbc';
$user = getenv('KYVO_USER');
$password = getenv('KYVO_PASSWORD');
$port = getenv('kyvo_port');
$failures = [];

function check($ok, $what)
{
    global $failures;
    if (!$ok) {
        $failures[] = $what;
        echo "FAIL: $what\n";
    }
}

// A group of checks: an exception or a PHP warning fails the group, not the run.
function group($name, $fn)
{
    global $failures;
    set_error_handler(function ($no, $text) {
        if (!(error_reporting() & $no)) {
            return false; // silenced with @ where the check reads odbc_error() itself
        }
        throw new ErrorException($text, 0, $no);
    });
    try {
        $fn();
    } catch (Throwable $e) {
        $failures[] = "$name raised";
        echo "FAIL: $name raised " . get_class($e) . ': ' . $e->getMessage() . "\n";
    } finally {
        restore_error_handler();
    }
}

// 100,000 characters of four widths in UTF-8 (1, 2, 3 and 4 bytes): 250,000 bytes.
$long_text = str_repeat("a\u{e9}\u{20ac}\u{1f600}", 25000);

if ($mode === 'odbc') {
    $c = odbc_connect('kyvo', $user, $password);
    check($c !== false, 'odbc_connect: ' . odbc_errormsg());

    group('prepared', function () use ($c) {
        $st = odbc_prepare($c, 'SELECT id, name, score FROM people WHERE id >= ? AND name <> ? ORDER BY id');
        check($st !== false, 'odbc_prepare with two markers: ' . odbc_errormsg($c));
        check(odbc_execute($st, [2, 'Linus']), 'odbc_execute');
        $rows = [];
        while ($r = odbc_fetch_array($st)) {
            $rows[] = [(int)$r['id'], $r['name'], (float)$r['score']];
        }
        check($rows === [[2, 'Grace', 8.25]], 'rows of the prepared query: ' . json_encode($rows));
        // The same statement again with other values.
        check(odbc_execute($st, [1, 'nobody']), 'second odbc_execute');
        $n = 0;
        while (odbc_fetch_row($st)) {
            $n++;
        }
        check($n === 3, "second execution returned $n rows, expected 3");
        odbc_free_result($st);

        $ins = odbc_prepare($c, 'INSERT INTO people VALUES (?, ?, ?)');
        check($ins !== false, 'odbc_prepare INSERT: ' . odbc_errormsg($c));
        check(odbc_execute($ins, [10, "Gr\u{fc}\u{df}e \u{65e5}\u{672c}", 6.5]), 'odbc_execute INSERT');
        check(odbc_num_rows($ins) === 1, 'odbc_num_rows of the INSERT: ' . odbc_num_rows($ins));
        $r = odbc_exec($c, 'SELECT name, score FROM people WHERE id = 10');
        check(odbc_fetch_row($r) && odbc_result($r, 1) === "Gr\u{fc}\u{df}e \u{65e5}\u{672c}"
              && (float)odbc_result($r, 2) === 6.5, 'inserted row read back');
    });

    group('catalog', function () use ($c) {
        $r = odbc_tables($c);
        check($r !== false, 'odbc_tables: ' . odbc_errormsg($c));
        $tables = [];
        while ($t = odbc_fetch_array($r)) {
            $tables[$t['TABLE_NAME']] = $t['TABLE_TYPE'];
        }
        foreach (['people', 'mixed', 'texts', 'events'] as $name) {
            check(($tables[$name] ?? null) === 'TABLE', "odbc_tables lists $name as a TABLE: "
                  . json_encode($tables));
        }
        $r = odbc_tables($c, null, null, 'peo%', 'TABLE');
        $names = [];
        while ($t = odbc_fetch_array($r)) {
            $names[] = $t['TABLE_NAME'];
        }
        check($names === ['people'], 'odbc_tables with a pattern: ' . json_encode($names));

        $r = odbc_columns($c, null, null, 'people');
        check($r !== false, 'odbc_columns: ' . odbc_errormsg($c));
        $columns = [];
        while ($col = odbc_fetch_array($r)) {
            $columns[] = [$col['COLUMN_NAME'], (int)$col['ORDINAL_POSITION'], (int)$col['DATA_TYPE']];
        }
        $names = array_column($columns, 0);
        check($names === ['id', 'name', 'score'], 'odbc_columns names: ' . json_encode($columns));
        check(array_column($columns, 1) === [1, 2, 3], 'odbc_columns positions: ' . json_encode($columns));
        check(($columns[0][2] ?? 0) !== 0 && ($columns[2][2] ?? 0) !== 0, 'odbc_columns data types');
        $r = odbc_columns($c, null, null, 'people', 'sc%');
        $col = odbc_fetch_array($r);
        check($col && $col['COLUMN_NAME'] === 'score' && !odbc_fetch_array($r),
              'odbc_columns with a column pattern');
    });

    group('long value', function () use ($c, $long_text) {
        $ins = odbc_prepare($c, 'INSERT INTO texts VALUES (?, ?)');
        check($ins !== false, 'odbc_prepare: ' . odbc_errormsg($c));
        check(odbc_execute($ins, [100, $long_text]), 'odbc_execute with a 100,000-character value');
        // Long columns are read up to odbc_longreadlen bytes, as the PHP manual says.
        foreach ([100 => 'written through PHP', 1 => 'stored by the service'] as $id => $what) {
            $r = odbc_exec($c, "SELECT body FROM texts WHERE id = $id");
            odbc_longreadlen($r, 1 << 20);
            check(odbc_fetch_row($r), "long value ($what): no row");
            $got = odbc_result($r, 1);
            check($got === $long_text, "long value ($what) read back: " . strlen((string)$got)
                  . ' bytes, expected ' . strlen($long_text)
                  . (is_string($got) ? ', first difference at byte ' . strspn($got ^ $long_text, "\0") : ''));
        }
        $r = odbc_exec($c, 'SELECT length(body) FROM texts WHERE id = 100');
        check(odbc_fetch_row($r) && (int)odbc_result($r, 1) === 100000,
              'the service holds 100,000 characters');
    });

    group('errors', function () use ($c) {
        $r = @odbc_exec($c, 'SELECT * FROM no_such_table');
        check($r === false, 'a query of a missing table succeeded');
        // PHP's odbc module is an ODBC 2 application: the Driver Manager shows 42S02 as S0002.
        check(in_array(odbc_error($c), ['S0002', '42S02'], true), 'SQLSTATE ' . odbc_error($c));
        $msg = odbc_errormsg($c);
        check(strpos($msg, '[Zorvel][KYVO-ODBC]') !== false && strpos($msg, 'no_such_table') !== false,
              "error message: $msg");
        // The connection goes on.
        $r = odbc_exec($c, 'SELECT count(*) FROM people');
        check($r && odbc_fetch_row($r) && (int)odbc_result($r, 1) >= 3, 'query after an error');
    });
    odbc_close($c);
} elseif ($mode === 'pdo') {
    $dsn = "odbc:DRIVER={ZODBC};ServerName=127.0.0.1;ServerPort=$port;UseSSL=false;"
         . 'LogPath=' . getenv('ZODBC_LOG');
    $db = null;
    group('connect', function () use (&$db, $dsn, $user, $password) {
        $db = new PDO($dsn, $user, $password, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
        check($db->query('SELECT count(*) FROM people')->fetchColumn() >= 3, 'query without a DSN');
    });
    if ($db === null) {
        exit(1);
    }

    group('parameters', function () use ($db) {
        $ins = $db->prepare('INSERT INTO people VALUES (?, ?, ?)');
        $ins->bindValue(1, 20, PDO::PARAM_INT);
        $ins->bindValue(2, 'Rosalind', PDO::PARAM_STR);
        $ins->bindValue(3, null, PDO::PARAM_NULL);
        check($ins->execute(), 'INSERT with integer, text and NULL parameters');
        check($ins->rowCount() === 1, 'rowCount ' . $ins->rowCount());
        // The same statement again, values given to execute().
        check($ins->execute([21, "\u{141}ukasz \u{1f600}", 7.25]), 'second execution');

        $sel = $db->prepare('SELECT id, name, score FROM people WHERE id = ?');
        foreach ([[20, 'Rosalind', null], [21, "\u{141}ukasz \u{1f600}", 7.25]] as [$id, $name, $score]) {
            $sel->bindValue(1, $id, PDO::PARAM_INT);
            $sel->execute();
            $row = $sel->fetch(PDO::FETCH_NUM);
            check($row !== false && (int)$row[0] === $id && $row[1] === $name
                  && ($score === null ? $row[2] === null : (float)$row[2] === $score),
                  "row $id read back: " . json_encode($row));
            check($sel->fetch() === false, "one row for id $id");
            $sel->closeCursor();
        }

        $named = $db->prepare('SELECT count(*) FROM people WHERE name = :name OR id = :id');
        $named->execute([':name' => 'Ada', ':id' => 21]);
        check((int)$named->fetchColumn() === 2, 'named placeholders');

        $isnull = $db->prepare('SELECT ? IS NULL, ? IS NULL');
        $isnull->bindValue(1, null, PDO::PARAM_NULL);
        $isnull->bindValue(2, 'x', PDO::PARAM_STR);
        $isnull->execute();
        $row = $isnull->fetch(PDO::FETCH_NUM);
        check($row !== false && (int)$row[0] === 1 && (int)$row[1] === 0,
              'a NULL parameter arrives as NULL: ' . json_encode($row));
    });

    group('long value', function () use ($db, $long_text) {
        $ins = $db->prepare('INSERT INTO texts VALUES (?, ?)');
        check($ins->execute([200, $long_text]), 'INSERT of a 100,000-character value');
        $sel = $db->prepare('SELECT body, length(body) FROM texts WHERE id = ?');
        foreach ([200, 1] as $id) {
            $sel->execute([$id]);
            $row = $sel->fetch(PDO::FETCH_NUM);
            check($row !== false && (int)$row[1] === 100000, "the service holds 100,000 characters (id $id)");
            check($row !== false && $row[0] === $long_text, "long value $id read back: "
                  . strlen((string)($row[0] ?? '')) . ' bytes, expected ' . strlen($long_text));
            $sel->closeCursor();
        }
    });

    group('errors', function () use ($db) {
        try {
            $db->query('SELECT * FROM no_such_table');
            check(false, 'a query of a missing table succeeded');
        } catch (PDOException $e) {
            check($e->getCode() === '42S02', 'SQLSTATE ' . $e->getCode());
            check(strpos($e->getMessage(), 'no_such_table') !== false, 'message: ' . $e->getMessage());
        }
        // A duplicate key is an integrity constraint violation, for errorInfo() as for the
        // exception, so that an insert-or-update can tell it from other failures.
        $db->exec('CREATE TABLE IF NOT EXISTS pdo_keys (id INTEGER PRIMARY KEY)');
        $db->exec('DELETE FROM pdo_keys');
        $ins = $db->prepare('INSERT INTO pdo_keys VALUES (?)');
        check($ins->execute([1]), 'first insert of a key');
        try {
            $ins->execute([1]);
            check(false, 'a duplicate key was accepted');
        } catch (PDOException $e) {
            check($e->getCode() === '23000', 'duplicate key SQLSTATE ' . $e->getCode());
            check($ins->errorInfo()[0] === '23000', 'errorInfo ' . json_encode($ins->errorInfo()));
            check(strpos($e->getMessage(), 'UNIQUE') !== false, 'message: ' . $e->getMessage());
        }
        $db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_SILENT);
        check($db->exec('INSERT INTO pdo_keys VALUES (1)') === false, 'duplicate key in silent mode');
        check($db->errorInfo()[0] === '23000', 'errorInfo ' . json_encode($db->errorInfo()));
        $db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
    });
} else {
    fwrite(STDERR, "usage: php php_client.php odbc|pdo\n");
    exit(2);
}

if ($failures) {
    echo count($failures) . " check(s) failed\n";
    exit(1);
}
echo "php $mode: all checks passed\n";
