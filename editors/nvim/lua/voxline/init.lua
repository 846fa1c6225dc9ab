-- Dictation into the buffer: runs voxline as a job, shows its partial text as
-- virtual text where the words will go, and inserts the final text there.
--
-- The place is an extmark set when dictation begins, so it follows edits
-- made while the user speaks, and the words land there even when the cursor
-- has moved on or another buffer has been entered.

local M = {}

local api = vim.api
local namespace = api.nvim_create_namespace("voxline")
local title = "voxline"

-- The one running dictation, or nil. A second voxline would capture the same
-- microphone and hear the same speech, so the plugin runs one at a time.
local dictation = nil

-- What each error line of voxline means to a user, and what to do about it.
local failures = {
  ["no-microphone"] = "no microphone: no sound server answers, or it has no input. "
    .. "Start PulseAudio or PipeWire (pipewire-pulse) for your user; `pactl info` tells "
    .. "whether one answers.",
  ["microphone"] = "the microphone could not be opened. Check the input in your sound "
    .. "settings; `pactl list short sources` lists them.",
  ["microphone-permission"] = "the sound server refused the connection. Run Neovim as "
    .. "the desktop user, with that user's sound server.",
  ["speech-permission"] = "speech recognition was not authorized.",
  ["unavailable"] = "no speech recognition model for your language. Install "
    .. "pocketsphinx-en-us for US English.",
}

local function notify(message, level)
  vim.notify(title .. ": " .. message, level or vim.log.levels.ERROR)
end

local function command()
  local configured = vim.g.voxline_command or "voxline"
  if type(configured) == "string" then
    return { configured }
  end
  return configured
end

-- Inline virtual text came with Neovim 0.10; before it, the partial text
-- shows at the end of the line.
local inline = vim.fn.has("nvim-0.10") == 1

local function show(d, text)
  if not api.nvim_buf_is_valid(d.buffer) then
    return
  end
  local place = api.nvim_buf_get_extmark_by_id(d.buffer, namespace, d.mark, {})
  if #place == 0 then
    return
  end
  api.nvim_buf_set_extmark(d.buffer, namespace, place[1], place[2], {
    id = d.mark,
    virt_text = { { text, "Comment" } },
    virt_text_pos = inline and "inline" or "eol",
  })
end

-- The final text goes where dictation began, a space apart from a word
-- before it and from a word after it.
local function insert(d, text)
  if text == "" then
    return
  end
  if not api.nvim_buf_is_valid(d.buffer) or not api.nvim_buf_get_option(d.buffer, "modifiable") then
    vim.fn.setreg('"', text)
    notify("the buffer dictated into is gone; the words are in the unnamed register", vim.log.levels.WARN)
    return
  end
  local place = api.nvim_buf_get_extmark_by_id(d.buffer, namespace, d.mark, {})
  local row, col = place[1], place[2]
  local line = api.nvim_buf_get_lines(d.buffer, row, row + 1, false)[1] or ""
  local before, after = line:sub(col, col), line:sub(col + 1, col + 1)
  if before ~= "" and not before:match("%s") then
    text = " " .. text
  end
  if after:match("[%w]") then
    text = text .. " "
  end
  api.nvim_buf_set_text(d.buffer, row, col, row, col, vim.split(text, "\n", { plain = true }))
end

local function onLine(d, line)
  if line == "" then
    return
  end
  local ok, event = pcall(vim.json.decode, line)
  if not ok or type(event) ~= "table" then
    return
  end
  if event.state == "listening" then
    d.state = "listening"
    if d.text == "" then
      show(d, "(listening)")
    end
  elseif type(event.error) == "string" then
    d.error = event.error
  elseif type(event.text) == "string" then
    d.text = event.text
    if event.final == true then
      d.final = true
      show(d, "")
      insert(d, event.text)
    else
      show(d, event.text)
    end
  end
end

-- Output arrives in chunks that need not end at a line's end: the first item
-- continues the last chunk's unfinished line, the last item starts the next.
local function onOutput(d, data)
  d.pending = d.pending .. data[1]
  for i = 2, #data do
    onLine(d, d.pending)
    d.pending = data[i]
  end
end

local function onExit(d, status)
  onLine(d, d.pending)
  d.pending = ""
  if api.nvim_buf_is_valid(d.buffer) then
    api.nvim_buf_del_extmark(d.buffer, namespace, d.mark)
  end
  if dictation == d then
    dictation = nil
  end
  if d.error then
    notify(failures[d.error] or ("voxline failed: " .. d.error))
  elseif status ~= 0 then
    notify("voxline ended with status " .. status)
  elseif not d.final then
    -- Not voxline's way to end; keep what was heard.
    insert(d, d.text)
  end
end

-- Where the words will go: at the cursor in Insert mode, after the character
-- under it otherwise, as `a` appends.
local function insertionPoint()
  local row, col = unpack(api.nvim_win_get_cursor(0))
  local mode = api.nvim_get_mode().mode
  if not mode:match("^i") then
    local line = api.nvim_get_current_line()
    if col < #line then
      col = col + #vim.fn.matchstr(line:sub(col + 1), ".")
    end
  end
  return row - 1, col
end

function M.dictate()
  if dictation then
    notify("dictation is running already; :DictateStop ends it", vim.log.levels.WARN)
    return
  end
  local row, col = insertionPoint()
  local d = { buffer = api.nvim_get_current_buf(), state = "starting", text = "", pending = "" }
  d.mark = api.nvim_buf_set_extmark(d.buffer, namespace, row, col, {})
  local ok, job = pcall(vim.fn.jobstart, command(), {
    on_stdout = function(_, data)
      onOutput(d, data)
    end,
    on_exit = function(_, status)
      onExit(d, status)
    end,
  })
  if not ok or job <= 0 then
    api.nvim_buf_del_extmark(d.buffer, namespace, d.mark)
    notify(
      "cannot run " .. table.concat(command(), " ") .. ": install the voxline package, or set "
        .. "g:voxline_command to the program"
    )
    return
  end
  d.job = job
  dictation = d
end

function M.stop()
  if not dictation then
    notify("no dictation is running", vim.log.levels.WARN)
    return
  end
  if dictation.state ~= "stopping" then
    dictation.state = "stopping"
    -- voxline may have ended on its own a moment ago; its exit is on the way.
    pcall(vim.fn.chansend, dictation.job, "stop\n")
    pcall(vim.fn.chanclose, dictation.job, "stdin")
  end
end

-- "idle", "starting" (voxline is starting up), "listening" or "stopping":
-- for a status line.
function M.state()
  return dictation and dictation.state or "idle"
end

return M
