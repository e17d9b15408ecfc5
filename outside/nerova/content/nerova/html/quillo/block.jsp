<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<title>접근이 차단된 사이트입니다 - Quillo</title>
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
  <section class="card blocked">
    <h1><span class="badge">차단</span>이 페이지는 Quillo에 의해 차단되었습니다</h1>
    <p>{{ReasonText}}</p>
    <table class="info">
      <tr><th>차단된 사이트</th><td class="url">{{URL}}</td></tr>
      <tr><th>차단 사유</th><td>{{Comment}}</td></tr>
      <tr><th>사용자</th><td>{{Name}}{{#Email}} &lt;{{Email}}&gt;{{/Email}}</td></tr>
      <tr><th>차단 코드</th><td>{{Reason}}</td></tr>
    </table>
    <p class="note">자녀 보호를 위해 부모님이 설정하신 기준에 따라 차단되었습니다.
       이 사이트가 유해하지 않은데 차단되었다면 아래 버튼으로 신고해 주세요.
       신고 결과 페이지에서 부모 비밀번호를 입력하시면 허용 사이트로 등록할 수 있습니다.</p>
    <div class="buttons">
      <a class="button" href="/nerova/html/help/singo.jsp?Name={{Name|url}}&amp;Email={{Email|url}}&amp;URL={{URL|url}}&amp;kind=2">잘못 차단된 사이트 신고하기</a>
      <a class="button secondary" href="/nerova/html/quillo/help.jsp">도움말 보기</a>
    </div>
  </section>
</main>
<footer>Copyright &copy; Nerova. Quillo 가족 안심 서비스</footer>
</body>
</html>
