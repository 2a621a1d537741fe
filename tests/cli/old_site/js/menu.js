// The menu's messages.
function show(k) { if (k > 0) { alert('gverdi ar moiZebna'); } }
