<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<title>신고 접수 완료 - Quillo</title>
<link rel="stylesheet" href="/nerova/html/style.css">
</head>
<body>
<header class="top">
  <a class="brand" href="/">Nerova</a>
  <span class="tagline">우리 가족 인터넷 지킴이 Quillo</span>
  <nav>
    <a href="/nerova/nerova20/quillo/notice.html">공지사항</a>
    <a href="/nerova/html/quillo/help.jsp">도움말</a>
    <a href="/nerova/html/help/singo.jsp">유해사이트 신고</a>
    <a href="/nerova/html/help/spamreport.jsp">스팸메일 신고</a>
  </nav>
</header>
<main>
  <section class="card">
    <h1>신고가 접수되었습니다</h1>
    <p>소중한 신고에 감사드립니다. 신고하신 사이트는 확인 후 차단 정보 업데이트에 반영됩니다.</p>
    <table class="info">
      <tr><th>신고한 사이트</th><td class="url">{{url}}</td></tr>
      <tr><th>신고 종류</th><td>{{#kind=2}}잘못된 차단 신고{{/kind=2}}{{^kind=2}}성인사이트 신고{{/kind=2}}</td></tr>
    </table>
    <p class="note">잘못 차단된 사이트라면 Quillo 창에 부모 비밀번호를 입력하여 지금 바로 허용 사이트로 등록할 수 있습니다.</p>
    <div class="buttons"><a class="button secondary" href="/">Nerova 홈으로</a></div>
  </section>
</main>
<footer>Copyright &copy; Nerova. Quillo 가족 안심 서비스</footer>
</body>
</html>
