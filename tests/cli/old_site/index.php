<?php
$page = isset($_GET['page']) ? (int) $_GET['page'] : 1;
if ($page > 1) { $title = "gverdi $page"; }
?>
<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=windows-1252">
<title>istoriis sazogadoeba</title>
<link rel="stylesheet" type="text/css" href="style/site.css">
<script type="text/javascript" src="js/menu.js"></script>
<script type="text/javascript">
function open(id) { if (id > 0) { document.getElementById('m' + id).style.display = 'block'; } }
</script>
</head>
<body>
<div class="menu"><a href="index.php?page=1">mTavari</a> | <a href="news.php?id=1&amp;lang=ge">siaxleebi</a> | <a class="en" href="about.php?lang=en">About us</a></div>
<h1><font face="AcadNusx">saqarTvelos istoriis sazogadoeba</font></h1>
<p>Cveni sazogadoeba 1998 wels daarsda. <span class="en">The society was founded in 1998.</span> misi mizania saqarTvelos istoriis Seswavla da popularizacia.</p>
<p class="geo">yovel samSabaTs vmarTavT Sexvedrebs, romlebzec mecnierebi da studentebi erTad ganixilaven axal kvlevebs da wignebs. Sexvedrebi tardeba Cvens ofisSi, Tbilisis centrSi, saRamos eqvs saaTze. yvela msurvels SeuZlia mosvla da Tavisi azris gamoTqma.</p>
<p><?php if ($page > 1) { echo "<b>gverdi " . $page . "</b>"; } ?> Tqveni azri Cvenebisatvis mniSvnelovania.</p>
<div id="footer">Copyright &copy; 2004 Georgian History Society. All rights reserved.</div>
</body>
</html>
