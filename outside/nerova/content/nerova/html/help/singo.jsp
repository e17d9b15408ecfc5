<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<title>유해사이트 신고 - Quillo</title>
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
    <h1>유해사이트 신고</h1>
    <p>차단되지 않은 성인사이트를 발견하셨거나, 유해하지 않은 사이트가 잘못 차단되었다면 알려 주세요.
       확인 후 차단 정보에 반영하겠습니다.</p>
    {{#Error}}<div class="error">{{Error}}</div>{{/Error}}
    <form method="get" action="/nerova/html/help/singo.jsp">
      <input type="hidden" name="send" value="1">
      <div class="row"><label class="title" for="Name">이름</label><input type="text" id="Name" name="Name" value="{{Name}}"></div>
      <div class="row"><label class="title" for="Email">이메일</label><input type="email" id="Email" name="Email" value="{{Email}}"></div>
      <div class="row"><label class="title" for="URL">사이트 주소</label><input type="text" id="URL" name="URL" value="{{URL}}" placeholder="http://"></div>
      <div class="row"><span class="title" style="width:110px;font-weight:bold">신고 종류</span>
        <label><input type="radio" name="kind" value="1"{{^kind=2}} checked{{/kind=2}}> 성인사이트 신고</label>&nbsp;&nbsp;
        <label><input type="radio" name="kind" value="2"{{#kind=2}} checked{{/kind=2}}> 잘못된 차단 신고</label>
      </div>
      <div class="row"><label class="title" for="Comment">내용</label><textarea id="Comment" name="Comment">{{Comment}}</textarea></div>
      <div class="buttons"><button class="button" type="submit">신고하기</button></div>
    </form>
  </section>
</main>
<footer>Copyright &copy; Nerova. Quillo 가족 안심 서비스</footer>
</body>
</html>
