-- A user of the Neovim plugin, headless: dictates twice into one buffer,
-- wandering off to another buffer while the words come, then writes what the
-- buffers hold as one JSON line on standard output and quits.
--
-- The test around it plays the speech: "listening N" on standard error asks
-- it to play into dictation N, and the file $VOXLINE_TEST_PLAYED.N says it
-- has been played. $VOXLINE_TEST_COMMAND is the program to dictate with, as
-- a JSON list, and $VOXLINE_TEST_DICTATIONS how many dictations to make (1 or
-- 2). A dictation that fails ends the script early.

local played = os.getenv("VOXLINE_TEST_PLAYED")
local dictations = tonumber(os.getenv("VOXLINE_TEST_DICTATIONS"))
local api = vim.api

vim.g.voxline_command = vim.json.decode(os.getenv("VOXLINE_TEST_COMMAND"))
vim.cmd("packadd voxline")
local voxline = require("voxline")

-- What the plugin tells the user.
local messages = {}
vim.notify = function(message)
  table.insert(messages, message)
end

local target = api.nvim_get_current_buf()
api.nvim_buf_set_lines(target, 0, -1, false, { "First line.", "Say: here" })
local elsewhere = nil
local shown = {}

-- Every partial text the target buffer shows, in order, without repeats.
local function watchPartials()
  local namespace = api.nvim_get_namespaces().voxline
  for _, mark in ipairs(api.nvim_buf_get_extmarks(target, namespace, 0, -1, { details = true })) do
    local chunks = mark[4].virt_text
    if chunks and chunks[1] and chunks[1][1] ~= shown[#shown] and chunks[1][1] ~= "" then
      table.insert(shown, chunks[1][1])
    end
  end
  return false
end

local function dictate(n, row, col)
  api.nvim_set_current_buf(target)
  api.nvim_win_set_cursor(0, { row, col })
  vim.cmd("Dictate")
  if n == 1 then
    vim.cmd("Dictate") -- while one runs: says so, and starts nothing
  end
  vim.wait(30000, function()
    watchPartials()
    return voxline.state() ~= "starting"
  end, 10)
  if voxline.state() ~= "listening" then
    return false
  end
  if n == 1 then
    -- The user moves on while speaking: another line, then another buffer.
    api.nvim_win_set_cursor(0, { 1, 0 })
    vim.cmd("enew")
    elsewhere = api.nvim_get_current_buf()
    api.nvim_buf_set_lines(elsewhere, 0, -1, false, { "Elsewhere" })
  end
  io.stderr:write("listening " .. n .. "\n")
  vim.wait(60000, function()
    watchPartials()
    return vim.loop.fs_stat(played .. "." .. n) ~= nil
  end, 10)
  vim.cmd("DictateStop")
  vim.wait(10000, function()
    watchPartials()
    return voxline.state() == "idle"
  end, 10)
  return voxline.state() == "idle"
end

-- After "Say:" (the cursor on the colon), then at the end of the first line.
-- A script error ends Neovim at once with a failure, rather than waiting for
-- Enter.
local ok, failure = pcall(function()
  local _ = dictate(1, 2, 3) and dictations > 1 and dictate(2, 1, 10)
end)
if not ok then
  io.stderr:write(tostring(failure) .. "\n")
  vim.cmd("cquit 1")
end

io.stdout:write(vim.json.encode({
  target = api.nvim_buf_get_lines(target, 0, -1, false),
  elsewhere = elsewhere and api.nvim_buf_get_lines(elsewhere, 0, -1, false) or {},
  shown = shown,
  messages = messages,
}) .. "\n")
vim.cmd("qa!")
