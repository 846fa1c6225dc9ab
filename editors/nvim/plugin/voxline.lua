-- Dictation with voxline: :Dictate and :DictateStop. Everything else loads on
-- first use, so that the plugin costs Neovim's start-up two commands.
if vim.g.loaded_voxline then
  return
end
vim.g.loaded_voxline = true

vim.api.nvim_create_user_command("Dictate", function()
  require("voxline").dictate()
end, { desc = "Dictate at the cursor with voxline" })

vim.api.nvim_create_user_command("DictateStop", function()
  require("voxline").stop()
end, { desc = "End the running dictation" })
