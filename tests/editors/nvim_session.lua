-- One user session in Neovim (0.7 or 0.11), run after the README's configuration has started
-- tessiva on the opened file: it waits for the diagnostics, adds a line with an error and takes
-- it out again, types the start of a module name and asks for completion, jumps to a module's
-- definition, stops the server, and writes what the editor shows to the plan's result file as
-- JSON. A plan may name other steps: the jump right after typing a line. The plan (a JSON file
-- named by $TESSIVA_EDITOR_PLAN) says where to type and where to jump; positions are 0-based.
local plan = vim.fn.json_decode(table.concat(vim.fn.readfile(vim.env.TESSIVA_EDITOR_PLAN), "\n"))
local v = vim.version()
local result = { version = string.format("%d.%d.%d", v.major, v.minor, v.patch) }
local uv = vim.loop
local buf = vim.api.nvim_get_current_buf()

-- vim.lsp.get_active_clients is 0.7's name, deprecated from 0.10 on.
local function clients()
  if vim.lsp.get_clients then
    return vim.lsp.get_clients()
  end
  return vim.lsp.get_active_clients()
end

local function keys(text)
  vim.api.nvim_feedkeys(vim.api.nvim_replace_termcodes(text, true, false, true), "t", false)
end

-- The steps run in a coroutine that yields to Neovim's main loop while it waits, so that typed
-- keys, timers and the server's messages are handled as in an interactive session.
local session
local function resume()
  local ok, err = coroutine.resume(session)
  if not ok then
    result.error = tostring(err)
  end
  if coroutine.status(session) == "dead" then
    vim.fn.writefile({ vim.fn.json_encode(result) }, plan.result)
    vim.cmd("qa!")
  end
end

-- Whether `done` came true within the time.
local function wait_until(seconds, done)
  local deadline = uv.now() + seconds * 1000
  while not done() and uv.now() < deadline do
    vim.defer_fn(resume, 50)
    coroutine.yield()
  end
  return done()
end

local function wait_for(what, seconds, done)
  if not wait_until(seconds, done) then
    error("timed out waiting for " .. what)
  end
end

local function pending_requests()
  local methods = {}
  for _, client in ipairs(clients()) do
    for _, request in pairs(client.requests) do
      if request.type == "pending" then
        table.insert(methods, request.method)
      end
    end
  end
  return methods
end

local function server_pids()
  local pids = {}
  for _, pid in ipairs(vim.api.nvim_get_proc_children(vim.fn.getpid())) do
    local proc = vim.api.nvim_get_proc(pid)
    if proc and proc.name == "tessiva" then
      table.insert(pids, pid)
    end
  end
  return pids
end

local function diagnostics()
  wait_for("diagnostics", 60, function()
    return #vim.diagnostic.get(buf) > 0
  end)
  -- Requests the client makes by itself (0.11 pulls "textDocument/diagnostic") are answered
  -- by now or never; a late answer could still add diagnostics.
  wait_until(3, function()
    return #pending_requests() == 0
  end)
  result.diagnostics = {}
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    table.insert(result.diagnostics, {
      message = d.message,
      source = d.source,
      line = d.lnum,
      column = d.col,
      severity = d.severity,
    })
  end
  result.virtual_text = {}
  -- Diagnostics draw their virtual text in unnamed namespaces, which nvim_get_namespaces does
  -- not list; namespace numbers are handed out in order, so every number below a new one is read.
  for namespace = 1, vim.api.nvim_create_namespace("") - 1 do
    local marks = vim.api.nvim_buf_get_extmarks(buf, namespace, 0, -1, { details = true })
    for _, mark in ipairs(marks) do
      for _, chunk in ipairs(mark[4].virt_text or {}) do
        table.insert(result.virtual_text, chunk[1])
      end
    end
  end
end

-- The diagnostic with the plan's error message, if the editor shows one.
local function added_error()
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    if d.message == plan.error_message then
      return d
    end
  end
end

local function edit()
  vim.api.nvim_buf_set_lines(buf, plan.error_line, plan.error_line, false, { plan.error_text })
  wait_for("the added error", 15, function()
    return added_error() ~= nil
  end)
  -- The column as Neovim places it: a byte index into the line.
  result.added_error = { line = added_error().lnum, column = added_error().col }
  vim.api.nvim_buf_set_lines(buf, plan.error_line, plan.error_line + 1, false, {})
  wait_for("the error to go", 15, function()
    return added_error() == nil
  end)
  result.error_removed = true
end

local function completion()
  vim.api.nvim_buf_set_lines(buf, plan.typed_line, plan.typed_line, false, { plan.typed })
  vim.api.nvim_win_set_cursor(0, { plan.typed_line + 1, #plan.typed })
  keys("A<C-x><C-o>")
  wait_for("completion items", 15, function()
    return #vim.fn.complete_info({ "items" }).items > 0
  end)
  result.completion = {}
  for _, item in ipairs(vim.fn.complete_info({ "items" }).items) do
    table.insert(result.completion, item.abbr)
  end
  -- The user picks the first item from the menu; without the menu (0.7's default settings,
  -- one item) it is in the line already.
  if vim.fn.pumvisible() == 1 then
    keys("<C-n><C-y>")
  end
  wait_for("the item's text", 10, function()
    return vim.api.nvim_buf_get_lines(buf, plan.typed_line, plan.typed_line + 1, false)[1]
      ~= plan.typed
  end)
  keys("<Esc>")
  wait_for("Normal mode", 10, function()
    return vim.fn.mode() == "n"
  end)
  -- A NUL byte in a line comes back as a line feed inside the line's text.
  result.inserted_lines = {}
  for _, line in ipairs(vim.api.nvim_buf_get_lines(buf, plan.typed_line, -1, false)) do
    table.insert(result.inserted_lines, line)
    if line:find(");", 1, true) then
      break
    end
  end
end

-- Runs the typed keys, which end in CTRL-], and waits for the jump to another file; the
-- editor's message says why none came.
local function jump(typed)
  vim.v.errmsg = ""
  keys(typed)
  wait_until(10, function()
    return vim.api.nvim_get_current_buf() ~= buf or vim.v.errmsg ~= ""
  end)
  if vim.api.nvim_get_current_buf() == buf then
    error("no jump: " .. (vim.v.errmsg ~= "" and vim.v.errmsg or "nothing within 10 s"))
  end
  local cursor = vim.api.nvim_win_get_cursor(0)
  result.definition = {
    file = vim.api.nvim_buf_get_name(0),
    line = cursor[1] - 1,
    column = cursor[2],
  }
end

local function definition()
  vim.api.nvim_win_set_cursor(0, { plan.definition_at[1] + 1, plan.definition_at[2] })
  jump("<C-]>")
end

-- After the plan's pause (the user reads what the first compile showed), in one go as a user
-- types: a new line above the instance, back down to its module name, and CTRL-], whose request
-- follows the typed line's change at once (Neovim sends pending changes before a request). The
-- compile of that change has just begun, and the tag function waits one second for the answer.
local function definition_after_typing()
  wait_until(plan.pause, function()
    return false
  end)
  local line, column = plan.definition_at[1], plan.definition_at[2]
  jump(string.format("%dGO%s<Esc>j%d|<C-]>", line + 1, plan.typed, column + 1))
end

-- What the typed line's compile shows: the planned warning of the opened file, a line lower.
local function typed_line_compiled()
  wait_for("the typed line's diagnostics", 30, function()
    for _, d in ipairs(vim.diagnostic.get(buf)) do
      if d.message == plan.warning_message and d.lnum == plan.warning_line + 1 then
        return true
      end
    end
    return false
  end)
  result.typed_line_compiled = true
end

-- The server is stopped the way :LspStop does it ("shutdown", then "exit"), not by quitting,
-- since Neovim kills what is still running when it quits.
local function stop()
  wait_until(3, function()
    return #pending_requests() == 0
  end)
  result.unanswered = pending_requests()
  local started = #server_pids()
  for _, client in ipairs(clients()) do
    vim.lsp.stop_client(client.id)
  end
  result.server_stopped = started > 0 and wait_until(5, function()
    return #server_pids() == 0
  end)
end

-- The plan may name the steps; by default the whole session.
local steps = {
  diagnostics = diagnostics,
  edit = edit,
  completion = completion,
  definition = definition,
  definition_after_typing = definition_after_typing,
  typed_line_compiled = typed_line_compiled,
  stop = stop,
}
session = coroutine.create(function()
  for _, step in ipairs(plan.steps or { "diagnostics", "edit", "completion", "definition", "stop" }) do
    steps[step]()
  end
end)
resume()
