<html>
<head>
<meta charset="windows-1252">
<style type="text/css">
<!--
.title { font-family: AcadNusx, Arial; font-weight: bold }
td.date { font-family: Verdana }
-->
</style>
</head>
<body>
<basefont face="LitNusx">
<table><tr><td class="title">axali wigni gamovida<td class="date">May 12, 2004</tr></table>
<p>wigni moicavs saqarTvelos istoriis oTxas weliwads. <span style="font-family: Arial">Available in English too.</span></p>
<p><a href="index.php?page=2">ukan</a></p>
</body>
</html>
