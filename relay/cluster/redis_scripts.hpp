// The Lua scripts the Redis-backed store and cluster run, each as one atomic step on
// the server. Times are the server's own clock (TIME), so processes on machines with
// different clocks agree on ages. Kept packets mirror the in-memory store's bounds:
// per room (count, bytes), per client (bytes), in total (the room holding the most
// gives up its oldest first) and by age; a packet costs its frame and a fixed part
// for its keys. Keys, under the prefix ARGV[1]:
//   kept:<room digest>  list of "ms sender client id cost", oldest first
//   kept:f:<id>         a kept packet's frame
//   kept:oldest, kept:sizes  sorted sets: rooms by their oldest time / by cost
//   kept:senders  hash: cost kept per client;  kept:total  cost kept in all
//   ledger  list of "ms bytes seq chatHash", newest first
//   messages, chats, chats:seen  the counts and the room digests counted
//   procs, online  live processes by heartbeat time / their open sockets
#pragma once

#include <string_view>

namespace keldorix::relay::redis_scripts {

inline constexpr std::string_view prelude = R"lua(
local p = ARGV[1]
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local oldest, sizes = p .. 'kept:oldest', p .. 'kept:sizes'
local senders, total = p .. 'kept:senders', p .. 'kept:total'
local function drop_oldest(digest)
  local key = p .. 'kept:' .. digest
  local e = redis.call('LPOP', key)
  if e then
    local client, id, size = string.match(e, '^%d+ %S+ (%S+) (%S+) (%d+)$')
    size = tonumber(size)
    redis.call('DEL', p .. 'kept:f:' .. id)
    redis.call('ZINCRBY', sizes, -size, digest)
    redis.call('DECRBY', total, size)
    if redis.call('HINCRBY', senders, client, -size) <= 0 then
      redis.call('HDEL', senders, client)
    end
  end
  local head = redis.call('LINDEX', key, 0)
  if head then
    redis.call('ZADD', oldest, string.match(head, '^(%d+)'), digest)
  else
    redis.call('ZREM', oldest, digest)
    redis.call('ZREM', sizes, digest)
  end
end
local function expire_kept(keep_ms)
  local cutoff = now - keep_ms
  for _, digest in ipairs(redis.call('ZRANGEBYSCORE', oldest, '-inf', cutoff, 'LIMIT', 0, 1000)) do
    local key = p .. 'kept:' .. digest
    repeat
      drop_oldest(digest)
      local head = redis.call('LINDEX', key, 0)
    until not head or tonumber(string.match(head, '^(%d+)')) > cutoff
  end
end
local function note_seen(digest, max_seen)
  local seen = p .. 'chats:seen'
  if redis.call('SCARD', seen) >= max_seen then redis.call('DEL', seen) end
  if redis.call('SADD', seen, digest) == 1 then redis.call('INCR', p .. 'chats') end
end
)lua";

// ARGV: prefix, "bytes seq chatHash" ("" when not filed), ledger size, ledger ms,
// room digest, max rooms remembered, sender, client, kept frame ("" for none), keep
// ms, per room, room bytes, client bytes, total bytes, packet id, cost of the keys.
inline constexpr std::string_view published = R"lua(
local ledger_size, ledger_ms = tonumber(ARGV[3]), tonumber(ARGV[4])
if ARGV[2] ~= '' and ledger_size > 0 and ledger_ms > 0 then
  local ledger = p .. 'ledger'
  redis.call('LPUSH', ledger, now .. ' ' .. ARGV[2])
  redis.call('LTRIM', ledger, 0, ledger_size - 1)
  redis.call('PEXPIRE', ledger, ledger_ms)
end
redis.call('INCR', p .. 'messages')
local digest = ARGV[5]
note_seen(digest, tonumber(ARGV[6]))
local frame, keep_ms = ARGV[9], tonumber(ARGV[10])
local per_room, room_bytes = tonumber(ARGV[11]), tonumber(ARGV[12])
local client_bytes, total_bytes = tonumber(ARGV[13]), tonumber(ARGV[14])
local size = #frame + tonumber(ARGV[16])
if #frame == 0 or keep_ms == 0 or per_room == 0 or size > total_bytes or size > room_bytes then
  return 0
end
expire_kept(keep_ms)
local client = ARGV[8]
local held = tonumber(redis.call('HGET', senders, client) or '0')
if held > 0 and held + size > client_bytes then return 0 end
local key = p .. 'kept:' .. digest
while true do
  local count = redis.call('LLEN', key)
  local bytes = tonumber(redis.call('ZSCORE', sizes, digest) or '0')
  if count == 0 or (count < per_room and bytes + size <= room_bytes) then break end
  drop_oldest(digest)
end
while tonumber(redis.call('GET', total) or '0') + size > total_bytes do
  local largest = redis.call('ZREVRANGE', sizes, 0, 0)[1]
  if not largest then break end
  drop_oldest(largest)
end
local id = ARGV[15]
redis.call('SET', p .. 'kept:f:' .. id, frame, 'PX', keep_ms + 60000)
redis.call('RPUSH', key, now .. ' ' .. ARGV[7] .. ' ' .. client .. ' ' .. id .. ' ' .. size)
redis.call('ZINCRBY', sizes, size, digest)
redis.call('INCRBY', total, size)
redis.call('HINCRBY', senders, client, size)
if redis.call('LLEN', key) == 1 then redis.call('ZADD', oldest, now, digest) end
return 1
)lua";

// ARGV: prefix, room digest, max rooms remembered.
inline constexpr std::string_view seen = R"lua(
note_seen(ARGV[2], tonumber(ARGV[3]))
return 0
)lua";

// ARGV: prefix, keep ms.
inline constexpr std::string_view expire = R"lua(
expire_kept(tonumber(ARGV[2]))
return 0
)lua";

// ARGV: prefix, room digest, the joiner as a sender, keep ms. Packet ids and the
// cost of each, alternating, oldest first: the frames are read apart, a few at a
// time, as the joiner takes them.
inline constexpr std::string_view replay = R"lua(
local cutoff = now - tonumber(ARGV[4])
local out = {}
for _, e in ipairs(redis.call('LRANGE', p .. 'kept:' .. ARGV[2], 0, -1)) do
  local ms, sender, id, size = string.match(e, '^(%d+) (%S+) %S+ (%S+) (%d+)$')
  if ms and tonumber(ms) > cutoff and sender ~= ARGV[3] then
    out[#out + 1] = id
    out[#out + 1] = size
  end
end
return out
)lua";

// ARGV: prefix, process id, its open sockets, ms after which a silent process is
// dead. Returns {online, {live process ids}}.
inline constexpr std::string_view heartbeat = R"lua(
local procs, online = p .. 'procs', p .. 'online'
redis.call('ZADD', procs, now, ARGV[2])
redis.call('HSET', online, ARGV[2], ARGV[3])
for _, dead in ipairs(redis.call('ZRANGEBYSCORE', procs, '-inf', now - tonumber(ARGV[4]))) do
  redis.call('ZREM', procs, dead)
  redis.call('HDEL', online, dead)
end
local sockets = 0
for _, n in ipairs(redis.call('HVALS', online)) do sockets = sockets + tonumber(n) end
return {sockets, redis.call('ZRANGE', procs, 0, -1)}
)lua";

// ARGV: prefix, ledger size, ledger ms. Returns {messages, chats, {ledger entries
// within their time}}.
inline constexpr std::string_view counts = R"lua(
local entries = {}
local size, cutoff = tonumber(ARGV[2]), now - tonumber(ARGV[3])
if size > 0 then
  for _, e in ipairs(redis.call('LRANGE', p .. 'ledger', 0, size - 1)) do
    local ms = tonumber(string.match(e, '^(%d+) '))
    if ms and ms > cutoff then entries[#entries + 1] = e end
  end
end
return {tonumber(redis.call('GET', p .. 'messages') or '0'),
        tonumber(redis.call('GET', p .. 'chats') or '0'), entries}
)lua";

}  // namespace keldorix::relay::redis_scripts
