#!/usr/bin/perl
# Perl DBI with DBD::ODBC (Debian's libdbd-odbc-perl) as an application uses the driver.
#   perl_dbi.pl core      connect, prepare with placeholders, execute, fetch, execute_array,
#                         errors
#   perl_dbi.pl execute_array_messages    the message of a failed tuple of execute_array
#   perl_dbi.pl describe_before_execute   NUM_OF_FIELDS read between prepare and execute
#   perl_dbi.pl describe_returning        the same for INSERT ... RETURNING: no data changed
#   perl_dbi.pl long_parameter   a 100,000-character parameter (sent as data at execution)
#   perl_dbi.pl catalog   table_info, column_info, primary_key_info, foreign_key_info,
#                         type_info_all
# Run by perl_dbi.sh, which starts kyvo-local with the sample schema and sets up DSN "sales".
use strict;
use warnings;
use utf8;
use DBI;
use Encode qw(decode_utf8);

binmode STDOUT, ':encoding(UTF-8)';
my $mode = shift // 'core';
my @failures;

sub check {
    # The last argument is the text; a failed match in list context leaves nothing before it.
    my $what = pop @_;
    my $ok = @_ ? $_[0] : 0;
    unless ($ok) {
        push @failures, $what;
        print "FAIL: $what\n";
    }
}

sub connect_sales {
    my %attr = (RaiseError => 1, PrintError => 0, AutoCommit => 1, @_);
    return DBI->connect('dbi:ODBC:DSN=sales', $ENV{KYVO_USER}, $ENV{KYVO_PASSWORD}, \%attr);
}

sub group {
    my ($name, $code) = @_;
    eval { $code->(); 1 } or do {
        my $err = $@ || 'unknown error';
        push @failures, "$name died";
        print "FAIL: $name died: $err\n";
    };
}

if ($mode eq 'core') {
    group('connect', sub {
        my $dbh = connect_sales();
        check($dbh->get_info(17) eq 'Zorvel Connect', 'SQL_DBMS_NAME through get_info');
        check($dbh->ping, 'ping');
        $dbh->disconnect;
        # A wrong password: connect fails with the driver's message in $DBI::errstr.
        my $bad = DBI->connect('dbi:ODBC:DSN=sales', $ENV{KYVO_USER}, 'not-the-password',
                               {RaiseError => 0, PrintError => 0});
        check(!defined $bad, 'connect with a wrong password succeeded');
        # DBD::ODBC takes the state of the last record and the text of all of them.
        check(($DBI::state // '') =~ /^(08S01|08001|28000)$/
                  && ($DBI::errstr // '') =~ /refused the credentials of user "\Q$ENV{KYVO_USER}\E"/,
              "wrong password: state '" . ($DBI::state // '') . "', errstr '" . ($DBI::errstr // '') . "'");
        check(($DBI::errstr // '') !~ /\Q$ENV{KYVO_PASSWORD}\E/, 'password in the error text');
    });

    group('placeholders', sub {
        my $dbh = connect_sales();
        my $sth = $dbh->prepare(
            'SELECT c.customer_id, c.name, r.code FROM customers c JOIN regions r'
            . ' ON r.region_id = c.region_id WHERE c.region_id = ? AND c.customer_id <= ?'
            . ' ORDER BY c.customer_id');
        $sth->execute(2, 100);
        check($sth->{NUM_OF_PARAMS} == 2, "NUM_OF_PARAMS $sth->{NUM_OF_PARAMS}");
        check(join(',', @{$sth->{NAME_lc}}) eq 'customer_id,name,code', "NAME_lc @{$sth->{NAME_lc}}");
        my $rows = $sth->fetchall_arrayref;
        # Debian's DBD::ODBC is built without its Unicode option: text arrives as UTF-8 bytes.
        check(@$rows == 13 && $rows->[0][0] == 1 && decode_utf8($rows->[0][1]) eq 'Björn Nørgaard'
              && $rows->[0][2] eq 'SOU', 'region 2 customers: ' . scalar(@$rows) . ' rows');
        # The same statement again with other values.
        $sth->execute(8, 50);
        my @ids;
        while (my $row = $sth->fetchrow_hashref('NAME_lc')) {
            push @ids, $row->{customer_id};
        }
        check("@ids" eq '7 15 23 31 39 47', "region 8 ids @ids");
        # fetchrow_array, selectrow_array, selectall_hashref
        my ($n) = $dbh->selectrow_array('SELECT count(*) FROM order_lines WHERE product_id = ?',
                                        undef, 7);
        check($n == 37 || $n > 0, "order lines of product 7: $n");
        my $by_code = $dbh->selectall_hashref('SELECT code, name FROM regions', 'code');
        check(keys(%$by_code) == 8 && $by_code->{ISL}{name} eq 'Islands', 'selectall_hashref');
        # Unicode in and out, NULL in and out.
        $dbh->do('CREATE TABLE notes (id INTEGER PRIMARY KEY, body VARCHAR(100), extra VARCHAR(10))');
        my $ins = $dbh->prepare('INSERT INTO notes VALUES (?, ?, ?)');
        check($ins->execute(1, 'Grüße, 世界', undef) == 1, 'INSERT rows');
        check($ins->execute(2, 'plain', 'x') == 1, 'INSERT rows 2');
        my $got = $dbh->selectall_arrayref('SELECT id, body, extra FROM notes ORDER BY id');
        check(decode_utf8($got->[0][1]) eq 'Grüße, 世界', "Unicode round trip '$got->[0][1]'");
        check(!defined $got->[0][2] && $got->[1][2] eq 'x', 'NULL round trip');
        # do() returns the rows changed.
        my $changed = $dbh->do('UPDATE products SET stock_level = stock_level WHERE category = ?',
                               undef, 'Music');
        check($changed == 20, "UPDATE through do(): $changed");
        $dbh->disconnect;
    });

    group('execute_array', sub {
        # DBD::ODBC's parameter arrays: one SQLExecute with SQL_ATTR_PARAMSET_SIZE rows,
        # bound column-wise (it sets SQL_ATTR_PARAM_BIND_TYPE to SQL_PARAM_BIND_BY_COLUMN).
        my $dbh = connect_sales(odbc_array_operations => 1);
        $dbh->do('CREATE TABLE arr (id INTEGER PRIMARY KEY, label VARCHAR(20), amount DECIMAL(8,2))');
        my $ins = $dbh->prepare('INSERT INTO arr VALUES (?, ?, ?)');
        my @ids = (1 .. 300);
        my @status;
        my $n = $ins->execute_array({ArrayTupleStatus => \@status}, \@ids,
                                    [map { "l$_" } @ids], [map { $_ / 4 } @ids]);
        check(defined $n && $n == 300, 'execute_array of 300 tuples: ' . ($n // 'undef'));
        my ($count, $sum) = $dbh->selectrow_array('SELECT count(*), sum(amount) FROM arr');
        check($count == 300 && $sum == 11287.5, "array rows stored: $count, sum $sum");
        # A tuple that breaks the key: execute_array fails, its status marks that tuple, and
        # the other tuples are stored.
        @status = ();
        $n = eval {
            $ins->execute_array({ArrayTupleStatus => \@status}, [301, 302, 5, 303],
                                ['a', 'b', 'dup', 'c'], [1, 2, 3, 4]);
        };
        check(!defined $n, 'execute_array with a duplicate key succeeded');
        check(@status == 4 && ref $status[2] eq 'ARRAY' && !ref $status[0] && !ref $status[3],
              'tuple status marks the third tuple only: '
              . join(' ', map { ref $_ ? 'ERR' : ($_ // 'undef') } @status));
        ($count) = $dbh->selectrow_array('SELECT count(*) FROM arr WHERE id IN (301, 302, 303)');
        check($count == 3, "tuples without a problem stored: $count of 3");
        my ($label) = $dbh->selectrow_array('SELECT label FROM arr WHERE id = 5');
        check($label eq 'l5', "the failing tuple changed the existing row: $label");
        $dbh->disconnect;
    });

    group('errors', sub {
        my $dbh = connect_sales(RaiseError => 0);
        my $sth = $dbh->prepare('SELEC 1');
        check(!defined $sth && $dbh->state eq '42000' && $dbh->errstr =~ /syntax error/,
              'syntax error: state ' . ($dbh->state // '') . ', ' . ($dbh->errstr // ''));
        my $ok = $dbh->do("INSERT INTO regions VALUES (1, 'NOR', 'again')");
        check(!defined $ok && $dbh->state eq '23000' && $dbh->errstr =~ /UNIQUE/,
              'duplicate key: state ' . ($dbh->state // '') . ', ' . ($dbh->errstr // ''));
        $sth = $dbh->prepare('SELECT * FROM no_such_table');
        check(!defined $sth && $dbh->state eq '42S02',
              'missing table: state ' . ($dbh->state // '') . ', ' . ($dbh->errstr // ''));
        # The handle goes on working.
        my ($n) = $dbh->selectrow_array('SELECT count(*) FROM regions');
        check($n == 8, "regions after errors: $n");
        $dbh->disconnect;
    });
} elsif ($mode eq 'describe_before_execute') {
    # DBI reads a statement's description on the first attribute access, which may come before
    # execute: the column count of a prepared query with placeholders must already be right.
    group('describe_before_execute', sub {
        my $dbh = connect_sales();
        my $sth = $dbh->prepare('SELECT customer_id, name FROM customers WHERE region_id = ?'
                                . ' ORDER BY customer_id');
        check($sth->{NUM_OF_FIELDS} == 2, "NUM_OF_FIELDS before execute: $sth->{NUM_OF_FIELDS}");
        $sth->execute(3);
        my $rows = $sth->fetchall_arrayref;
        check(@$rows == 50 && $rows->[0][0] == 2, 'rows after an early describe: ' . scalar(@$rows));
        $dbh->disconnect;
    });
} elsif ($mode eq 'describe_returning') {
    # Describing a data-changing statement that returns rows must not change data: only the
    # execute the application asks for may insert.
    group('describe_returning', sub {
        my $dbh = connect_sales();
        $dbh->do('CREATE TABLE ret (id INTEGER PRIMARY KEY, body VARCHAR(20))');
        my $sth = $dbh->prepare('INSERT INTO ret (body) VALUES (?) RETURNING id');
        check($sth->{NUM_OF_FIELDS} == 1, "NUM_OF_FIELDS of INSERT ... RETURNING: $sth->{NUM_OF_FIELDS}");
        $sth->execute('real');
        my $ids = $sth->fetchall_arrayref;
        my $rows = $dbh->selectall_arrayref('SELECT id, body FROM ret ORDER BY id');
        check(@$rows == 1 && $rows->[0][1] eq 'real',
              'rows after describing and executing once: '
              . join(' ', map { "$_->[0]:" . ($_->[1] // 'NULL') } @$rows));
        $dbh->disconnect;
    });
} elsif ($mode eq 'execute_array_messages') {
    # A parameter set that fails must come with its diagnostic (the service's message), so
    # that DBI can put it into the tuple's status.
    group('execute_array_messages', sub {
        my $dbh = connect_sales(odbc_array_operations => 1, RaiseError => 0);
        $dbh->do('CREATE TABLE arr2 (id INTEGER PRIMARY KEY)');
        my $ins = $dbh->prepare('INSERT INTO arr2 VALUES (?)');
        my @status;
        $ins->execute_array({ArrayTupleStatus => \@status}, [1, 2, 1]);
        my $err = ref $status[2] ? ($status[2][1] // '') : '';
        check($err =~ /UNIQUE/, "failed tuple's message: '$err'");
        $dbh->disconnect;
    });
} elsif ($mode eq 'long_parameter') {
    # DBD::ODBC sends values longer than odbc_putdata_start (32,768 bytes) as data at execution:
    # a 100,000-character value must arrive whole and read back whole (LongReadLen).
    group('long_parameter', sub {
        my $dbh = connect_sales(LongReadLen => 1 << 20);
        $dbh->do('CREATE TABLE long_text (id INTEGER, body TEXT)');
        my %values = (1 => "a\x{e9}\x{20ac}\x{1f600}" x 25000, 2 => 'x' x 100000, 3 => undef);
        my $ins = $dbh->prepare('INSERT INTO long_text VALUES (?, ?)');
        for my $id (sort keys %values) {
            my $v = $values{$id};
            $ins->execute($id, defined $v ? Encode::encode_utf8($v) : undef);
        }
        my $sel = $dbh->prepare('SELECT body, length(body) FROM long_text WHERE id = ?');
        for my $id (sort keys %values) {
            my $v = $values{$id};
            $sel->execute($id);
            my ($body, $n) = $sel->fetchrow_array;
            $sel->finish;
            $body = decode_utf8($body) if defined $body;
            check((defined $v ? (defined $n && $n == length $v) : !defined $n),
                  "value $id holds " . ($n // 'NULL') . ' characters on the service');
            check((defined $v ? (defined $body && $body eq $v) : !defined $body),
                  "value $id read back: " . (defined $body ? length($body) . ' characters' : 'NULL'));
        }
        my ($n) = $dbh->selectrow_array('SELECT count(*) FROM long_text WHERE body = ?', undef,
                                        Encode::encode_utf8($values{1}));
        check($n == 1, "the long value as a query parameter matched $n rows");
        $dbh->disconnect;
    });
} elsif ($mode eq 'catalog') {
    group('table_info', sub {
        my $dbh = connect_sales();
        my $t = $dbh->table_info(undef, undef, '%', 'TABLE')->fetchall_hashref('TABLE_NAME');
        for my $name (qw(regions customers products orders order_lines)) {
            check(exists $t->{$name} && $t->{$name}{TABLE_TYPE} eq 'TABLE', "table_info: $name");
        }
        my @tables = $dbh->tables(undef, undef, 'order%', 'TABLE');
        check(@tables == 2, "tables('order%'): @tables");
        $dbh->disconnect;
    });
    group('column_info', sub {
        my $dbh = connect_sales();
        my $sth = $dbh->column_info(undef, undef, 'products', '%');
        my @cols = @{$sth->fetchall_arrayref({})};
        my @names = map { $_->{COLUMN_NAME} } @cols;
        check("@names" eq 'product_id sku name category unit_price weight_kg rating stock_level barcode',
              "column_info names @names");
        my %by = map { $_->{COLUMN_NAME} => $_ } @cols;
        check($by{unit_price}{DATA_TYPE} == 3 && $by{unit_price}{COLUMN_SIZE} == 10
              && $by{unit_price}{DECIMAL_DIGITS} == 2, 'unit_price DECIMAL(10,2)');
        check($by{sku}{DATA_TYPE} == -9 && $by{sku}{COLUMN_SIZE} == 16, 'sku WVARCHAR(16)');
        check($by{stock_level}{DATA_TYPE} == -6 && $by{stock_level}{NULLABLE} == 0, 'stock_level TINYINT NOT NULL');
        check($by{weight_kg}{NULLABLE} == 1 && $by{weight_kg}{IS_NULLABLE} eq 'YES', 'weight_kg nullable');
        check($by{product_id}{ORDINAL_POSITION} == 1 && $by{barcode}{ORDINAL_POSITION} == 9, 'ordinal positions');
        $dbh->disconnect;
    });
    group('primary_key_info', sub {
        my $dbh = connect_sales();
        my @pk = $dbh->primary_key(undef, undef, 'order_lines');
        check("@pk" eq 'order_id line_no', "primary_key(order_lines) @pk");
        my $rows = $dbh->primary_key_info(undef, undef, 'orders')->fetchall_arrayref({});
        check(@$rows == 1 && $rows->[0]{COLUMN_NAME} eq 'order_id' && $rows->[0]{KEY_SEQ} == 1,
              'primary_key_info(orders)');
        my $fk = $dbh->foreign_key_info(undef, undef, 'customers', undef, undef, 'orders');
        my $fks = $fk ? $fk->fetchall_arrayref({}) : [];
        check(@$fks == 1 && ($fks->[0]{FKCOLUMN_NAME} // $fks->[0]{FK_COLUMN_NAME} // '') eq 'customer_id',
              'foreign_key_info(customers -> orders): ' . scalar(@$fks) . ' rows');
        $dbh->disconnect;
    });
    group('type_info_all', sub {
        my $dbh = connect_sales();
        my $all = $dbh->type_info_all;
        my ($index, @types) = @$all;
        check(ref $index eq 'HASH' && exists $index->{TYPE_NAME} && exists $index->{DATA_TYPE},
              'type_info_all index');
        my %by_type = map { $_->[$index->{DATA_TYPE}] => $_->[$index->{TYPE_NAME}] } @types;
        for my $t (-9, -6, -5, 3, 4, 5, 7, 8, 91, 92, 93) {
            check(exists $by_type{$t}, "type_info_all: ODBC type $t missing");
        }
        my @dec = $dbh->type_info(3);
        check(@dec && $dec[0]{TYPE_NAME} eq 'DECIMAL', 'type_info(SQL_DECIMAL)');
        $dbh->disconnect;
    });
} else {
    die "unknown mode $mode\n";
}

if (@failures) {
    print scalar(@failures), " failure(s)\n";
    exit 1;
}
print "Perl DBI $mode checks passed (DBI $DBI::VERSION, DBD::ODBC $DBD::ODBC::VERSION)\n";
exit 0;
