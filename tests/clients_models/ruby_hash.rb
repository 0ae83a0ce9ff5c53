# ruby-odbc (Debian's ruby-odbc): each_hash and fetch_hash, which name each value by
# SQLColAttribute's table and column names, over the table "items".
#
# Run by ruby_hash.sh with the DSN "models".
require 'odbc'

failures = []
check = lambda do |what, cond, detail = ''|
  failures << "#{what}: #{detail}" unless cond
end

db = ODBC.connect('models', ENV['KYVO_USER'], ENV['KYVO_PASSWORD'])
stmt = db.run('SELECT id, name, price FROM items WHERE id <= 50 ORDER BY id')
seen = 0
stmt.each_hash do |h|
  seen += 1
  check.call("each_hash row #{seen}",
             h['id'].to_i == seen && h['name'] == "item-#{seen}" &&
             format('%.2f', h['price'].to_f) == format('%.2f', seen * 1.25), h.inspect)
end
stmt.drop
check.call('each_hash rows', seen == 50, seen)

stmt = db.run('SELECT id, name FROM items WHERE id = 7')
h = stmt.fetch_hash(true) # keys "items.id", "items.name" from the table name
check.call('fetch_hash with table names', h && h['items.id'].to_i == 7 && h['items.name'] == 'item-7',
           h.inspect)
stmt.drop
db.disconnect

failures.each { |f| puts "FAIL: #{f}" }
puts "ruby odbc: #{failures.size} failures"
exit(failures.empty? ? 0 : 1)
