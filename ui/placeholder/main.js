// Proves the path from the page to the core: a command, a shell operation
// and events, all through window.parvex.
const $ = (id) => document.getElementById(id);

function showEvent(name, payload) {
  const item = document.createElement('li');
  item.textContent = `${name}: ${JSON.stringify(payload)}`;
  $('events').append(item);
}

async function start() {
  const parvex = window.parvex;
  $('mode').textContent = parvex.mode;
  for (const name of ['scheduler-file-created', 'drag-drop', 'update-progress'])
    parvex.listen(name, (payload) => showEvent(name, payload));
  try {
    const config = await parvex.invoke('get_config', {});
    $('config').textContent = JSON.stringify(config, null, 2);
    $('version').textContent = await parvex.invoke('shell:version', {});
  } catch (e) {
    $('error').textContent = String(e);
  }
}

start();
